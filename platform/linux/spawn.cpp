#include "platform/linux/spawn.h"

#include "platform/linux/host_paths.h"
#include "platform/runtime/signals.h"
#include "platform/text/names.h"

#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

// True for a regular file that this process may execute.
static bool is_program(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> find_program(std::string_view given, bool or_denied)
{
    std::string name = host_name(given);
    if (name.empty())
        return std::nullopt;
    if (name.find('/') != std::string::npos) {
        if (or_denied || is_program(name))
            return name;
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::string denied;
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        struct stat status;
        if (stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            if (access(candidate.c_str(), X_OK) == 0)
                return candidate;
            if (or_denied && denied.empty())
                denied = candidate;
        }
        start = end + 1;
    }
    if (denied.empty())
        return std::nullopt;
    return denied;
}

int spawn_with_input(char* const argv[], int input, pid_t& child)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input != 0)
        posix_spawn_file_actions_adddup2(&actions, input, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // What this process took over goes back to the default; what its caller ignored stays
    // ignored.
    sigset_t defaults, none;
    signals_taken_from_default(defaults);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    int error = posix_spawnp(&child, argv[0], &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return error;
}

int spawn_shell(std::string script, int input, pid_t& child)
{
    char sh[] = "/bin/sh", dash_c[] = "-c";
    char* argv[] = {sh, dash_c, script.data(), nullptr};
    return spawn_with_input(argv, input, child);
}
