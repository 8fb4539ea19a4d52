// Runs a program in a Landlock sandbox that forbids removing or renaming files anywhere
// and allows all else, as a sandbox that lets a program make files but not take any
// away: landlock_run PROGRAM [ARG...]. Where the kernel has no Landlock, it says so and
// ends with 125.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fputs("usage: landlock_run PROGRAM [ARG...]\n", stderr);
        return 2;
    }
    // Only the right to remove files is handled, and no rule grants it.
    landlock_ruleset_attr attributes{};
    attributes.handled_access_fs = LANDLOCK_ACCESS_FS_REMOVE_FILE;
    long ruleset = syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0);
    if (ruleset < 0 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        syscall(SYS_landlock_restrict_self, ruleset, 0) != 0) {
        std::fprintf(stderr, "landlock_run: no Landlock sandbox here (%s)\n", std::strerror(errno));
        return 125;
    }
    close(static_cast<int>(ruleset));
    execvp(argv[1], argv + 1);
    std::fprintf(stderr, "landlock_run: can't run '%s' (%s)\n", argv[1], std::strerror(errno));
    return 127;
}
