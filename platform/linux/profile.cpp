// The user profile on Linux: a text INI file.
#include "platform/os2/profile.h"

#include "platform/linux/host_paths.h"
#include "platform/runtime/io.h"
#include "platform/text/profile_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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

// The last scan of the user profile, which the queries after it answer from while the file
// stays as it was: the scan itself (nothing before the first query or after a failed one).
static std::optional<ini_scan> profile_scan;
// The name of the file it read.
static std::string profile_scan_file;
// That file's status as it was read.
static struct stat profile_scan_status;
// True when the file was older than its scan by more than a timestamp can blur: a change
// after the scan then shows in its status.
static bool profile_scan_trusted = false;

// Seconds a file's change time may lag behind a change, on the coarsest filesystems.
static constexpr time_t timestamp_blur = 2;

// True when `a` and `b` are the status of one file, unchanged.
static bool same_status(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Scans the profile `file` once, a block at a time, into `scan`, with the file's status in
// `status`. False when it is no regular file to read (a FIFO or a device named as the
// profile would hold the program up), or a read or an allocation fails.
static bool scan_profile(const std::string& file, std::string_view application,
                         std::string_view key, std::size_t room, ini_scan& scan,
                         struct stat& status)
{
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    bool read_whole = false;
    try {
        if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
            posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
            ini_scan_start(scan, application, key, room);
            std::vector<char> block(128 * 1024);
            for (;;) {
                long got = read_some(fd, block.data(), block.size());
                if (got < 0 && last_error() == EINTR)
                    continue;
                if (got <= 0) {
                    read_whole = got == 0;
                    break;
                }
                ini_scan_block(scan, std::string_view(block.data(), static_cast<std::size_t>(got)));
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

// The value of `key` in `application` of the user profile, cut to `room` bytes; nothing
// when the profile, the application or the key is missing.
static std::optional<std::string> profile_value(std::string_view application,
                                                std::string_view key, std::size_t room)
{
    std::optional<std::string> value;
    std::optional<std::string> named = user_profile_name();
    if (!named)
        return value;
    std::string file = host_name(*named);
    struct stat now;
    if (profile_scan && profile_scan_trusted && profile_scan_file == file &&
        profile_scan->application == application && profile_scan->room >= room &&
        stat(file.c_str(), &now) == 0 && same_status(now, profile_scan_status) &&
        ini_scan_lookup(*profile_scan, key, value))
        return value;
    profile_scan.reset();
    struct timespec started;
    clock_gettime(CLOCK_REALTIME, &started);
    ini_scan scan;
    struct stat status;
    if (!scan_profile(file, application, key, room, scan, status))
        return value;
    ini_scan_lookup(scan, key, value);
    profile_scan = std::move(scan);
    profile_scan_file = file;
    profile_scan_status = status;
    profile_scan_trusted = std::max(status.st_mtim.tv_sec, status.st_ctim.tv_sec) +
                               timestamp_blur < started.tv_sec;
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
    profile_scan.reset();
    return 0;
}
