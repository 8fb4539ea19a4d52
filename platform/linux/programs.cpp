// The running program and the program that replaces it, on Linux.
#include "platform/runtime/programs.h"

#include "platform/linux/full_name.h"
#include "platform/linux/host_paths.h"
#include "platform/linux/same_file.h"
#include "platform/linux/start.h"

#include <cerrno>
#include <cstdlib>
#include <new>
#include <optional>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

int run_in_place(const char* path, char* const argv[])
{
    // The target takes over this process: its exit status or signal death is the
    // caller's to see, and nothing is left waiting in between.
    execv(path, argv);
    return -1;
}

// The name this program was started by, for a system without /proc: made absolute from the
// current directory, which this program has not changed since its start, and resolved
// through every symbolic link, the last one too, so that its directory is the one the file
// lies in. Never for a set-id start: the caller chose that name, and a link of theirs
// would make the program take its directory from them.
static std::string started_name()
{
    if (getauxval(AT_SECURE) != 0)
        return {};
    const char* started = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    std::string full;
    if (!started || !*started || host_full_name(started, true, ~0UL, full) != NO_ERROR)
        return {};
    return full;
}

std::string own_executable()
{
    try {
        std::vector<char> name(512);
        for (;;) {
            ssize_t size = readlink("/proc/self/exe", name.data(), name.size());
            if (size < 0)
                return started_name();
            if (static_cast<std::size_t>(size) < name.size()) {
                // A program started from a memfd has no directory to take its name from.
                if (in_no_directory(name.data(), static_cast<unsigned long>(size)))
                    return {};
                return std::string(name.data(), static_cast<std::size_t>(size));
            }
            name.resize(name.size() * 2);
        }
    } catch (const std::bad_alloc&) {
        return {};
    }
}

std::string own_image_file()
{
    // The kernel's link opens the very file that was started, even when its name has since
    // been given to another file or none.
    if (access("/proc/self/exe", F_OK) == 0)
        return "/proc/self/exe";
    return own_executable();
}

bool runs_from(std::string_view path)
{
    struct stat target, self;
    if (stat(std::string(path).c_str(), &target) != 0)
        return false;
    // The kernel's link is the very file that runs, even one since replaced; without /proc
    // the name that was started counts.
    if (stat(own_image_file().c_str(), &self) == 0 && same_file(self, target))
        return true;
    // Under user-mode emulation that link is the emulator's file while its contents name
    // the program's, so the file they name counts too; a name the kernel marks replaced
    // is no longer the running file's.
    std::string named = own_executable();
    constexpr std::string_view replaced = " (deleted)";
    if (named.empty() || std::string_view(named).ends_with(replaced))
        return false;
    return stat(named.c_str(), &self) == 0 && same_file(self, target);
}

int start_reading(const std::vector<std::string>& command, command_form form, int input,
                  long& child)
try {
    std::vector<std::string> words = command;
    std::string path;
    if (form == command_form::shell) {
        if (words.empty())
            return ENOENT;
        words = {"/bin/sh", "-c", words[0]};
        path = "/bin/sh";
    } else {
        if (words.empty())
            return ENOENT;
        std::optional<std::string> found = find_program(words[0], true);
        if (!found)
            return ENOENT;
        path = *found;
    }
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::optional<int> ended;
    return start_program(path.c_str(), argv.data(), start_script_fallback, input, 0, child,
                         ended);
} catch (const std::bad_alloc&) {
    return ENOMEM;
}

bool set_environment(const char* name, const std::string& value)
{
    return setenv(name, value.c_str(), 1) == 0;
}
