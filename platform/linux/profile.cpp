// The user profile on Linux: a text INI file.
#include "platform/os2/profile.h"

#include "platform/linux/host_paths.h"
#include "platform/runtime/io.h"
#include "platform/runtime/io_buffer.h"
#include "platform/text/profile_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The home directory of the running user in the password file (a static program has no
// other name service), or nothing.
static std::optional<std::string> home_from_passwd()
{
    std::FILE* in = std::fopen("/etc/passwd", "re");
    if (!in)
        return std::nullopt;
    std::string uid = std::to_string(getuid());
    std::optional<std::string> home;
    char* line = nullptr;
    std::size_t room = 0;
    while (!home && getline(&line, &room, in) > 0) {
        // name:password:uid:gid:gecos:home:shell
        std::vector<std::string_view> fields;
        std::string_view rest(line);
        for (std::size_t cut; fields.size() < 6 && (cut = rest.find(':')) != rest.npos;
             rest.remove_prefix(cut + 1))
            fields.push_back(rest.substr(0, cut));
        if (fields.size() == 6 && fields[2] == uid && !fields[5].empty() && fields[5][0] == '/')
            home.emplace(fields[5]);
    }
    std::free(line);
    std::fclose(in);
    return home;
}

// The user profile: USER_INI as on OS/2, else the XDG configuration directory. A relative
// HOME or XDG_CONFIG_HOME is no place to look; without HOME the password file tells.
static std::optional<std::string> user_profile_name()
{
    if (const char* named = std::getenv("USER_INI"); named && *named)
        return named;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return std::string(config) + "/os2/user.ini";
    std::optional<std::string> home;
    if (const char* variable = std::getenv("HOME"); variable && *variable == '/')
        home = variable;
    else
        home = home_from_passwd();
    if (!home)
        return std::nullopt;
    return *home + "/.config/os2/user.ini";
}

// The one reading of the user profile in this process, made by its first query: the keys of
// the application that query asked for, each value cut to the room it asked for. Every
// later query is answered from it, so that the values a process takes are of one version
// of the file, however it is rewritten meanwhile. Nothing when the reading found no profile
// or failed.
static std::optional<ini_scan> profile_reading;
// True once the reading has been made, whatever it found.
static bool profile_read = false;

// Reads the profile `file` once, a block at a time through a page-aligned buffer, into
// `scan`. False when it is no regular file to read (a FIFO or a device named as the profile
// would hold the program up), or a read or an allocation fails.
static bool read_profile(const std::string& file, std::string_view application,
                         std::string_view key, std::size_t room, ini_scan& scan)
{
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    bool read_whole = false;
    try {
        struct stat status;
        std::vector<unsigned char> storage;
        unsigned char* block = nullptr;
        // A buffer no larger than the file and its end needs: a profile is a few lines,
        // and each page of a larger buffer would cost its fault and its clearing.
        std::size_t size = io_buffer_size;
        bool regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
        if (regular && static_cast<unsigned long long>(status.st_size) < io_buffer_size)
            size = std::max<std::size_t>(static_cast<std::size_t>(status.st_size) + 1, 4096);
        if (regular && (block = page_aligned_room(storage, size))) {
            // Read-ahead pays only where one block does not hold the file.
            if (size == io_buffer_size)
                posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
            ini_scan_start(scan, application, key, room);
            // A block filled short is the last. A read cut short by a caught ending
            // signal ends the reading.
            for (;;) {
                long long got = read_to_end(fd, block, size);
                if (got < 0)
                    break;
                ini_scan_block(scan, std::string_view(reinterpret_cast<const char*>(block),
                                                      static_cast<std::size_t>(got)));
                if (got < static_cast<long long>(size)) {
                    read_whole = true;
                    break;
                }
            }
            if (read_whole)
                ini_scan_end(scan);
        }
    } catch (const std::bad_alloc&) {
        read_whole = false;
    }
    close(fd);
    return read_whole;
}

// The value of `key` in `application` of the user profile, cut to `room` bytes, from the
// process's one reading; nothing when the profile, the application or the key is missing,
// or the reading kept no more of the application (another application than the first
// query's, a key beyond the keys a reading keeps).
static std::optional<std::string> profile_value(std::string_view application,
                                                std::string_view key, std::size_t room)
{
    if (!profile_read) {
        profile_read = true;
        std::optional<std::string> named = user_profile_name();
        ini_scan scan;
        if (named && read_profile(host_name(*named), application, key, room, scan))
            profile_reading = std::move(scan);
    }
    std::optional<std::string> value;
    if (profile_reading && profile_reading->application == application)
        ini_scan_lookup(*profile_reading, key, value);
    return value;
}

unsigned long PrfQueryProfileString(HINI profile, std::string_view application,
                                    std::string_view key, std::string_view default_text,
                                    std::string& buffer, unsigned long length)
try {
    if (profile != HINI_USERPROFILE || length == 0)
        return 0;
    // A read or an allocation that fails is a missing profile.
    std::optional<std::string> value = profile_value(application, key, length);
    std::string_view found = value ? std::string_view(*value) : default_text;
    found = found.substr(0, std::min<std::size_t>(found.size(), length - 1));
    buffer.assign(found);
    return static_cast<unsigned long>(found.size() + 1);
} catch (const std::bad_alloc&) {
    return 0;
}
