// The C runtime's names, drives and directories on Linux, which has one drive, C:.
#include "platform/paths.h"

#include "platform/full_name.h"
#include "platform/paths_host.h"
#include "platform/runtime.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <new>
#include <vector>

// Answers questions about names, drives and directories for a host with a single drive, and turns
// user names into full ones. Names that may hold backslashes are copied and converted before a
// system call sees them, so the caller's text stays unchanged. Resolving goes through
// host_full_name, which reports OS/2 error codes; real_name reduces those to a name or nothing.
// The two separator conversions leave their text as it is.
void slashify(std::string&)
{
}

void to_backslashes(std::string&)
{
}

// O_PATH needs no read permission on the object and does not wait on a FIFO; a symbolic link is
// followed, so the kind is its target's.
std::optional<file_kind> path_kind(std::string_view name)
{
    std::string text(name);
    backslashes_to_slashes(text);
    int fd = open(text.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<file_kind> kind = handle_kind(fd);
    close(fd);
    return kind;
}

char current_drive_letter()
{
    return 'C';
}

// Looks at the first two characters only, so "c:\dir" passes as well as "C:"; "D:" or "C" alone
// gives -1 with ENODEV.
int change_drive(std::string_view drive_text)
{
    if (drive_text.size() >= 2 && (drive_text[0] == 'C' || drive_text[0] == 'c') &&
        drive_text[1] == ':')
        return 0;
    errno = ENODEV;
    return -1;
}

std::optional<std::string> current_directory()
{
    return working_directory();
}

std::optional<std::string> name_from_current_directory(std::string_view name)
{
    if (name.empty())
        return std::nullopt;
    if (name[0] == '/' || name[0] == '\\')
        return std::string(name);
    std::optional<std::string> cwd = current_directory();
    if (!cwd)
        return std::nullopt;
    // The root already ends in a slash: "/" and "a" give "/a", "/home" and "a" give "/home/a".
    // Dots and links stay unresolved.
    return *cwd + (cwd->back() == '/' ? "" : "/") + std::string(name);
}

int change_directory(std::string_view name)
{
    std::string text(name);
    backslashes_to_slashes(text);
    return chdir(text.c_str());
}

APIRET host_full_name(std::string_view name, bool follow_last, unsigned long limit,
                      std::string& result)
try {
    if (name.empty())
        return ERROR_INVALID_NAME;
    std::optional<std::string> cwd;
    if (name[0] != '/' && name[0] != '\\') {
        cwd = working_directory();
        if (!cwd)
            return ERROR_PATH_NOT_FOUND;
    }
    // Room grows as needed up to `limit`, so that a caller that holds a name to no length
    // pays only for the names it has.
    std::vector<char> work(name.size() + full_name_link_room);
    // With a limit of 10000 the rooms tried are 4096, 8192 and 10000, then the overflow error.
    for (unsigned long room = std::min<unsigned long>(limit, 4096);; room = std::min(limit, room * 2)) {
        std::vector<char> out(room);
        long got = resolve_full_name(cwd ? cwd->c_str() : nullptr, name.data(), name.size(),
                                     follow_last, out.data(), out.size(), work.data(),
                                     work.size());
        if (got >= 0) {
            result.assign(out.data(), static_cast<std::size_t>(got));
            return NO_ERROR;
        }
        if (got == full_name_empty)
            return ERROR_INVALID_NAME;
        if (got != full_name_too_long)
            return ERROR_PATH_NOT_FOUND;
        // The second bound ends the doubling at 16 MiB even when the limit is ~0UL, as from
        // real_name.
        if (room >= limit || room >= (1UL << 24))
            return ERROR_BUFFER_OVERFLOW;
    }
} catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
}

std::optional<std::string> link_contents(std::string_view full)
{
    std::string name(full);
    std::vector<char> contents(4097);
    ssize_t got = readlink(name.c_str(), contents.data(), contents.size());
    // readlink cuts long contents without an error, so a full buffer may be incomplete and is
    // refused; 4096 bytes still pass.
    if (got <= 0 || static_cast<std::size_t>(got) >= contents.size())
        return std::nullopt;
    return std::string(contents.data(), static_cast<std::size_t>(got));
}

std::optional<std::string> real_name(std::string_view name)
{
    std::string result;
    if (host_full_name(name, true, ~0UL, result) != NO_ERROR)
        return std::nullopt;
    return result;
}
