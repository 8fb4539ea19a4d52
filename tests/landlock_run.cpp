// Runs a program under a Landlock ruleset that lets it execute files only beneath the
// directories given: landlock_run DIRECTORY... -- PROGRAM [ARG...]. The ruleset passes to
// every program started under it. Where the kernel has no Landlock (or it is off), says so
// and ends with 125, so that a test can skip with the reason.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

int main(int argc, char* argv[])
{
    int at = 1;
    while (at < argc && std::strcmp(argv[at], "--") != 0)
        ++at;
    if (at + 1 >= argc) {
        std::fputs("usage: landlock_run DIRECTORY... -- PROGRAM [ARG...]\n", stderr);
        return 2;
    }
    landlock_ruleset_attr attributes = {};
    attributes.handled_access_fs = LANDLOCK_ACCESS_FS_EXECUTE;
    long ruleset = syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0);
    if (ruleset < 0) {
        std::printf("landlock_run: no Landlock here (%s)\n", std::strerror(errno));
        return 125;
    }
    for (int i = 1; i < at; ++i) {
        landlock_path_beneath_attr beneath = {};
        beneath.allowed_access = LANDLOCK_ACCESS_FS_EXECUTE;
        beneath.parent_fd = open(argv[i], O_PATH | O_CLOEXEC);
        if (beneath.parent_fd < 0 ||
            syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0) != 0) {
            std::fprintf(stderr, "landlock_run: can't allow '%s' (%s)\n", argv[i],
                         std::strerror(errno));
            return 2;
        }
        close(beneath.parent_fd);
    }
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        syscall(SYS_landlock_restrict_self, ruleset, 0) != 0) {
        std::printf("landlock_run: can't restrict itself (%s)\n", std::strerror(errno));
        return 125;
    }
    close(static_cast<int>(ruleset));
    execv(argv[at + 1], argv + at + 1);
    std::fprintf(stderr, "landlock_run: can't run '%s' (%s)\n", argv[at + 1], std::strerror(errno));
    return 127;
}
