// The OS/2 services on Linux.
#include "platform/os2/os2.h"

#include "platform/linux/atomic_file.h"
#include "platform/linux/full_name.h"
#include "platform/text/command_line.h"
#include "platform/os2/paths.h"
#include "platform/linux/host_paths.h"
#include "platform/linux/spawn.h"
#include "platform/text/profile_text.h"
#include "platform/runtime/files.h"
#include "platform/runtime/process_state.h"
#include "platform/runtime/programs.h"

#include <cerrno>
#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <langinfo.h>
#include <new>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <new>
#include <vector>

extern char** environ;

const unsigned long CCHMAXPATH = host_full_name_room;
const unsigned long CCHMAXPATHCOMP = host_component_limit + 1;
// Every name the kernel gives for the running program fits.
const unsigned long module_name_length = host_full_name_room;

// The OS/2 error number that stands for errno value `error`.
static APIRET os2_error(int error)
{
    switch (error) {
    case 0: return NO_ERROR;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ELOOP: return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    default: return ERROR_GEN_FAILURE;
    }
}

APIRET DosGetInfoBlocks(TIB** tib, PIB** pib)
{
    static TIB thread_info;
    static PIB process_info;
    process_info.pib_ulpid = static_cast<unsigned long>(getpid());
    process_info.pib_ulppid = static_cast<unsigned long>(getppid());
    process_info.pib_hmte = 1;
    // Without a controlling terminal the program was started from a desktop.
    int tty = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    process_info.pib_ultype = tty < 0 ? PT_PM : 2;
    if (tty >= 0)
        close(tty);
    if (tib)
        *tib = &thread_info;
    if (pib)
        *pib = &process_info;
    return NO_ERROR;
}

APIRET DosQueryModuleName(unsigned long hmte, unsigned long length, std::string& name)
{
    if (hmte != 1)
        return ERROR_INVALID_PARAMETER;
    std::string own = own_executable();
    if (own.empty())
        return ERROR_FILE_NOT_FOUND;
    if (own.size() >= length)
        return ERROR_BUFFER_OVERFLOW;
    name = own;
    return NO_ERROR;
}

APIRET DosQueryPathInfo(std::string_view name, unsigned long level, std::string& buffer,
                        unsigned long length)
{
    if (level != FIL_QUERYFULLNAME)
        return ERROR_INVALID_PARAMETER;
    if (length == 0)
        return ERROR_BUFFER_OVERFLOW;
    std::string full;
    APIRET rc = host_full_name(name, false, length, full);
    if (rc == NO_ERROR)
        buffer = std::move(full);
    return rc;
}

APIRET DosCopy(std::string_view source, std::string_view target, unsigned long option)
{
    if (option != DCPY_EXISTING)
        return ERROR_INVALID_PARAMETER;
    // Full names the platform gave: taken as they are.
    std::string from(source), to(target);
    // Not blocking, so that a FIFO named as the source is refused instead of waited on.
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (in < 0)
        return os2_error(errno);
    struct stat status;
    if (fstat(in, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(in);
        return ERROR_ACCESS_DENIED;
    }
    std::string temp_name;
    int out = open_beside(to, 0600, temp_name);
    if (out < 0) {
        int error = errno;
        close(in);
        return error == ENOENT ? ERROR_PATH_NOT_FOUND : os2_error(error);
    }
    long long copied = -1;
    int error = 0;
    try {
        copied = copy_file_data(in, out);
        error = copied < 0 ? errno : 0;
    } catch (const std::bad_alloc&) {
        error = ENOMEM; // the temporary must not outlive a failed allocation
    }
    close(in);
    // A source that another process shrinks meanwhile would leave a short copy: it is in
    // use by another process, as OS/2 would say, and the target stays as it was.
    if (error == 0 && copied < status.st_size) {
        discard_beside(out, temp_name);
        return ERROR_SHARING_VIOLATION;
    }
    struct timespec times[2] = {status.st_atim, status.st_mtim};
    if (error == 0 && (fchmod(out, status.st_mode & 0777) != 0 || futimens(out, times) != 0))
        error = errno;
    if (error != 0) {
        discard_beside(out, temp_name);
        return os2_error(error);
    }
    if (commit_beside(out, to, temp_name) != 0)
        return os2_error(errno);
    return NO_ERROR;
}

// `name` in capitals without '-' and '_', so that "utf8" and "UTF-8" are one name.
static std::string plain_codeset(std::string_view name)
{
    std::string plain;
    for (char c : name)
        if (c != '-' && c != '_')
            plain += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    return plain;
}

// IBM code-page numbers of the character sets this host names; 850 where unknown.
static unsigned long code_page_of(std::string_view codeset)
{
    static const struct {
        const char* name;
        unsigned long page;
    } known[] = {
        {"UTF8", 1208},      {"ISO88591", 819},  {"ISO88592", 912},  {"ISO88595", 915},
        {"ISO88597", 813},   {"ISO885915", 923}, {"ANSIX3.41968", 367}, {"ASCII", 367},
        {"USASCII", 367},    {"KOI8R", 878},     {"CP1251", 1251},   {"CP1252", 1252},
        {"EUCJP", 954},      {"SHIFTJIS", 932},  {"SJIS", 932},      {"EUCKR", 970},
        {"BIG5", 950},       {"GB2312", 1381},
    };
    std::string plain = plain_codeset(codeset);
    for (const auto& entry : known)
        if (plain == entry.name)
            return entry.page;
    return 850;
}

// The character set of the locale the environment names (LC_ALL, LC_CTYPE, LANG, as the C
// library reads them), as a terminal started there takes it: its ".codeset" part, else what
// the C library knows of that locale. Nothing this process has set yet counts.
static std::string environment_codeset()
{
    std::string_view locale = "C";
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"})
        if (const char* value = std::getenv(name); value && *value) {
            locale = value;
            break;
        }
    std::size_t dot = locale.find('.');
    if (dot != std::string_view::npos) {
        std::string_view codeset = locale.substr(dot + 1);
        return std::string(codeset.substr(0, codeset.find('@')));
    }
    if (locale == "C" || locale == "POSIX")
        return "ANSI_X3.4-1968";
    std::string codeset;
    std::string name(locale);
    if (locale_t known = newlocale(LC_CTYPE_MASK, name.c_str(), static_cast<locale_t>(nullptr))) {
        codeset = nl_langinfo_l(CODESET, known);
        freelocale(known);
    }
    return codeset;
}

APIRET DosQueryCp(unsigned long size, unsigned long* code_pages, unsigned long* size_out)
{
    if (size < sizeof(unsigned long) || !code_pages)
        return ERROR_BUFFER_OVERFLOW;
    code_pages[0] = code_page_of(environment_codeset());
    if (size_out)
        *size_out = sizeof(unsigned long);
    return NO_ERROR;
}


// How long a start of a child session waits for its program to end: a program that fails
// at once is seen failing, one that runs on is left running.
static constexpr long child_session_wait_ms = 1000;

// What the start's report pipe carries: two ints, the kind and its value.
enum start_report : int {
    start_failed = 1, // the errno value of a failed fork or exec
    start_ended = 2,  // the wait status of a child session's program that ended soon
};

// Writes the report `kind` with `value` to `fd`. Async-signal-safe.
static void send_report(int fd, int kind, int value)
{
    int record[2] = {kind, value};
    (void)!write(fd, record, sizeof record);
}

// True when the child `pid` ends within `limit_ms`, its wait status then in `status`.
// Async-signal-safe.
static bool ends_within(pid_t pid, long limit_ms, int& status)
{
    struct timespec start, now, step = {0, 5 * 1000 * 1000};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid)
            return true;
        if (got < 0 && errno != EINTR)
            return false;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 >=
            limit_ms)
            return false;
        nanosleep(&step, nullptr);
    }
}

// The start's outcome from the first report on `fd`, read to its end: NO_ERROR, the OS/2
// error of a failed start, or the status of a program that ended at once (its exit status,
// or 128 and the signal that ended it).
static APIRET start_outcome(int fd)
{
    int first[2] = {0, 0}, record[2];
    for (ssize_t got; (got = read(fd, record, sizeof record)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        if (got == static_cast<ssize_t>(sizeof record) && first[0] == 0) {
            first[0] = record[0];
            first[1] = record[1];
        }
    }
    if (first[0] == start_failed)
        return os2_error(first[1]);
    if (first[0] == start_ended) {
        if (WIFSIGNALED(first[1]))
            return 128 + static_cast<APIRET>(WTERMSIG(first[1]));
        return static_cast<APIRET>(WEXITSTATUS(first[1]));
    }
    return NO_ERROR;
}

APIRET DosStartSession(const STARTDATA* data, unsigned long* session_id,
                       unsigned long* process_id)
try {
    if (!data || !data->PgmName)
        return ERROR_INVALID_PARAMETER;
    std::optional<std::string> program = find_program(data->PgmName, true);
    if (!program)
        return ERROR_FILE_NOT_FOUND;
    std::vector<std::string> words = split_command_line(data->PgmInputs ? data->PgmInputs : "");
    std::vector<char*> argv;
    std::string name = data->PgmName;
    argv.push_back(name.data());
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    bool wait_briefly = data->Related == SSF_RELATED_CHILD;

    // The session's null handles are opened here, so that a start that cannot have them
    // fails with that error before anything runs. Like the report pipe, they stay clear of
    // handles 0 to 2: a caller that closed one of them must still hear of a failed start.
    int null = move_above_standard_handles(open("/dev/null", O_RDWR | O_CLOEXEC | O_NOCTTY));
    if (null < 0)
        return os2_error(errno);
    // A file that stands in its place is no null device: the session's output would land
    // in it.
    struct stat null_status;
    if (fstat(null, &null_status) != 0 || !S_ISCHR(null_status.st_mode)) {
        close(null);
        return ERROR_FILE_NOT_FOUND;
    }
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        int error = errno;
        close(null);
        return os2_error(error);
    }
    for (int& end : report)
        end = move_above_standard_handles(end);
    if (report[0] < 0 || report[1] < 0) {
        int error = errno;
        for (int end : report)
            if (end >= 0)
                close(end);
        close(null);
        return os2_error(error);
    }
    std::fflush(nullptr);
    pid_t middle = fork();
    if (middle < 0) {
        int error = errno;
        close(report[0]);
        close(report[1]);
        close(null);
        return os2_error(error);
    }
    if (middle == 0) {
        // Only async-signal-safe calls from here on. The middle process ends at once (or,
        // for a child session, when its program has ended or the short wait is over), so
        // the session is nobody's child to wait for.
        close(report[0]);
        setsid();
        // A caller that ignores SIGCHLD would have the session reaped unseen.
        struct sigaction plain {};
        plain.sa_handler = SIG_DFL;
        sigaction(SIGCHLD, &plain, nullptr);
        pid_t session = fork();
        if (session != 0) {
            int status;
            if (session < 0)
                send_report(report[1], start_failed, errno);
            else if (wait_briefly && ends_within(session, child_session_wait_ms, status))
                send_report(report[1], start_ended, status);
            _exit(0);
        }
        for (int sig = 1; sig < NSIG; ++sig)
            sigaction(sig, &plain, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Nothing of the caller's but the environment goes along: no handle it holds open
        // (a pipe it reads, a lock) stays open in the browser. The report pipe and the
        // null handle still close at the exec.
        close_on_exec_above_standard_handles();
        for (int fd = 0; fd <= 2; ++fd)
            if (dup2(null, fd) < 0) {
                send_report(report[1], start_failed, errno);
                _exit(127);
            }
        execve(program->c_str(), argv.data(), environ);
        send_report(report[1], start_failed, errno);
        _exit(127);
    }
    close(report[1]);
    close(null);
    int status;
    wait_for_child(middle, status);
    APIRET rc = start_outcome(report[0]);
    close(report[0]);
    if (rc != NO_ERROR)
        return rc;
    if (session_id)
        *session_id = 1;
    if (process_id)
        *process_id = 0;
    return NO_ERROR;
} catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
}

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
