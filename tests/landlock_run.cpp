// Runs a program under a Landlock ruleset that passes to every program started under it:
//   landlock_run execute DIRECTORY... -- PROGRAM [ARG...]
//     files may be executed only beneath the directories given;
//   landlock_run remove -- PROGRAM [ARG...]
//     no file may be removed or renamed away, anywhere; all else is allowed.
// Where the kernel has no Landlock (or it is off), says so on standard error and ends
// with 125, so that a test can skip with the reason.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

// Allows executing beneath `directory` in `ruleset`; false where that fails.
static bool allow_execute_beneath(long ruleset, const char* directory)
{
    landlock_path_beneath_attr beneath = {};
    beneath.allowed_access = LANDLOCK_ACCESS_FS_EXECUTE;
    beneath.parent_fd = open(directory, O_PATH | O_CLOEXEC);
    bool added = beneath.parent_fd >= 0 &&
                 syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath,
                         0) == 0;
    if (beneath.parent_fd >= 0)
        close(beneath.parent_fd);
    return added;
}

int main(int argc, char* argv[])
{
    int at = 2;
    while (at < argc && std::strcmp(argv[at], "--") != 0)
        ++at;
    bool execute = argc > 1 && std::strcmp(argv[1], "execute") == 0;
    bool remove = argc > 1 && std::strcmp(argv[1], "remove") == 0;
    if ((!execute && !remove) || at + 1 >= argc || (remove && at != 2)) {
        std::fputs("usage: landlock_run execute DIRECTORY... -- PROGRAM [ARG...]\n"
                   "       landlock_run remove -- PROGRAM [ARG...]\n",
                   stderr);
        return 2;
    }
    landlock_ruleset_attr attributes = {};
    attributes.handled_access_fs =
        execute ? LANDLOCK_ACCESS_FS_EXECUTE : LANDLOCK_ACCESS_FS_REMOVE_FILE;
    long ruleset = syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0);
    if (ruleset < 0) {
        std::fprintf(stderr, "landlock_run: no Landlock here (%s)\n", std::strerror(errno));
        return 125;
    }
    for (int i = 2; i < at; ++i)
        if (!allow_execute_beneath(ruleset, argv[i])) {
            std::fprintf(stderr, "landlock_run: can't allow '%s' (%s)\n", argv[i],
                         std::strerror(errno));
            return 2;
        }
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        syscall(SYS_landlock_restrict_self, ruleset, 0) != 0) {
        std::fprintf(stderr, "landlock_run: no Landlock sandbox here (%s)\n",
                     std::strerror(errno));
        return 125;
    }
    close(static_cast<int>(ruleset));
    execvp(argv[at + 1], argv + at + 1);
    std::fprintf(stderr, "landlock_run: can't run '%s' (%s)\n", argv[at + 1],
                 std::strerror(errno));
    return 127;
}
