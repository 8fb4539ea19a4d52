// The OS/2 services on Linux.
#include "platform/os2.h"

#include "platform/atomic_file.h"
#include "platform/command_line.h"
#include "platform/process_host.h"
#include "platform/runtime.h"

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Carries out OS/2 calls with Linux system calls and gives failures back as OS/2 error numbers,
// most of them through os2_error. Names are first put into '/' form, then resolved, copied or
// started; a copy is built under a temporary name before it takes the target's place, and a
// program is started through two forks with a pipe that brings back a failed start. The profile
// and code-page queries fall back to a default when the host has no answer. Apart from the static
// information blocks, no state lasts between calls.
extern char** environ;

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
    // An errno value with no counterpart above, such as EIO, still counts as a failure; only 0
    // becomes NO_ERROR.
    default: return ERROR_GEN_FAILURE;
    }
}

APIRET DosGetInfoBlocks(TIB** tib, PIB** pib)
{
    // Static, because the caller gets pointers that must outlive the call. Each call refills the
    // same process block, so earlier pointers see the new values.
    static TIB thread_info;
    static PIB process_info;
    process_info.pib_ulpid = static_cast<unsigned long>(getpid());
    process_info.pib_ulppid = static_cast<unsigned long>(getppid());
    // The one module handle that DosQueryModuleName accepts.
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
    // `length` counts the NUL too: a name of 10 bytes needs a length of at least 11. On failure
    // `name` is left as it was.
    if (own.size() >= length)
        return ERROR_BUFFER_OVERFLOW;
    name = own;
    return NO_ERROR;
}

// The non-empty components of a '/'-separated `path`, none marked.
static std::deque<std::pair<std::string, bool>> components_of(const std::string& path)
{
    // Repeated, leading and trailing separators vanish, while "." and ".." stay for the caller:
    // "/a//b/" gives a and b, "/" gives nothing.
    std::deque<std::pair<std::string, bool>> components;
    for (std::size_t start = 0; start < path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            components.emplace_back(path.substr(start, end - start), false);
        start = end + 1;
    }
    return components;
}

APIRET DosQueryPathInfo(std::string_view name, unsigned long level, std::string& buffer,
                        unsigned long length)
{
    if (level != FIL_QUERYFULLNAME)
        return ERROR_INVALID_PARAMETER;
    if (name.empty())
        return ERROR_INVALID_NAME;
    std::string path(name);
    slashify(path);
    if (path[0] != '/') {
        std::optional<std::string> cwd = current_directory();
        if (!cwd)
            return ERROR_PATH_NOT_FOUND;
        path = *cwd + "/" + path;
    }

    // Components still to walk, front first; the flag marks the last one as written.
    std::deque<std::pair<std::string, bool>> pending = components_of(path);
    // A trailing separator asks for what a link leads to, so "/d/link/" is followed while
    // "/d/link" keeps the link's own name. The mark stays on the right component because link
    // targets are put in at the front of the queue.
    bool trailing = path.back() == '/';
    if (!pending.empty() && !trailing && pending.back().first != "." &&
        pending.back().first != "..")
        pending.back().second = true;

    std::string resolved; // empty stands for the root
    int links_followed = 0;
    while (!pending.empty()) {
        auto [component, as_named] = pending.front();
        pending.pop_front();
        if (component == ".")
            continue;
        if (component == "..") {
            // Links before this point are already replaced, so ".." goes to the real parent
            // directory. At the root it stays at the root.
            resolved.erase(resolved.empty() ? 0 : resolved.rfind('/'));
            continue;
        }
        std::string candidate = resolved + "/" + component;
        struct stat status;
        // When lstat fails, the component is taken as written, which is how a name that doesn't
        // exist yet still gets a full name.
        if (!as_named && lstat(candidate.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
            // Ends loops: a link that leads to itself is followed 40 times, and the next round
            // fails.
            if (++links_followed > 40)
                return ERROR_PATH_NOT_FOUND;
            // The extra room serves links whose reported size is too small, as some under /proc
            // report 0. A result that fills the buffer may be cut and is refused.
            std::vector<char> link(static_cast<std::size_t>(status.st_size) + 256);
            ssize_t size = readlink(candidate.c_str(), link.data(), link.size());
            if (size < 0 || static_cast<std::size_t>(size) >= link.size())
                return ERROR_PATH_NOT_FOUND;
            std::string target(link.data(), static_cast<std::size_t>(size));
            // An absolute target starts again from the root; a relative one goes on from the
            // directory holding the link, since the link itself was never added to `resolved`.
            // With /a/l leading to "../b", "/a/l/x" leaves "..", "b", "x" to walk after "/a" and
            // ends as "/b/x".
            if (!target.empty() && target[0] == '/')
                resolved.clear();
            std::deque<std::pair<std::string, bool>> expanded = components_of(target);
            pending.insert(pending.begin(), expanded.begin(), expanded.end());
            continue;
        }
        resolved = candidate;
    }
    if (resolved.empty())
        resolved.push_back('/');
    if (resolved.size() >= length)
        return ERROR_BUFFER_OVERFLOW;
    buffer = resolved;
    return NO_ERROR;
}

// Copies the rest of `in` to `out`; 0 or an errno value.
static int copy_contents(int in, int out)
{
    long long copied = copy_in_kernel(in, out);
    if (copied >= 0)
        return 0;
    int error = last_error();
    // These errors mean that the kernel can't copy between this pair of handles, so the block loop
    // below takes over. Others, such as a full disk, would only come again and are returned at
    // once.
    if (error != EXDEV && error != EINVAL && error != ENOSYS && error != EBADF &&
        error != EOPNOTSUPP)
        return error;
    std::vector<char> block(128 * 1024);
    for (;;) {
        long got = read_some(in, block.data(), block.size());
        if (got == 0)
            return 0;
        if (got < 0) {
            if (last_error() == EINTR)
                continue;
            return last_error();
        }
        if (!write_all(out, block.data(), static_cast<std::size_t>(got)))
            return last_error();
    }
}

APIRET DosCopy(std::string_view source, std::string_view target, unsigned long option)
{
    if (option != DCPY_EXISTING)
        return ERROR_INVALID_PARAMETER;
    std::string from(source), to(target);
    slashify(from);
    slashify(to);
    // Not blocking, so that a FIFO named as the source is refused instead of waited on.
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (in < 0)
        return os2_error(errno);
    struct stat status;
    // The check is made on the open handle, not the name, so it holds for the very file that is
    // copied even if the name is given to another meanwhile.
    if (fstat(in, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(in);
        return ERROR_ACCESS_DENIED;
    }
    std::string temp_name;
    int out = open_beside(to, 0600, temp_name);
    if (out < 0) {
        // Saved first, because close may change errno.
        int error = errno;
        close(in);
        // The source is open by now, so ENOENT here concerns the target's directory; file not
        // found would point the caller at the source.
        return error == ENOENT ? ERROR_PATH_NOT_FOUND : os2_error(error);
    }
    int error = copy_contents(in, out);
    close(in);
    struct timespec times[2] = {status.st_atim, status.st_mtim};
    // The times go last, since writing changes them, and come from the status taken before the
    // source was read. The mask drops the set-user-ID, set-group-ID and sticky bits.
    if (error == 0 && (fchmod(out, status.st_mode & 0777) != 0 || futimens(out, times) != 0))
        error = errno;
    if (error != 0) {
        discard_beside(out, temp_name);
        return os2_error(error);
    }
    // Reached only when contents, mode and times are all in place; an earlier failure discards the
    // temporary file instead.
    if (commit_beside(out, to, temp_name) != 0)
        return os2_error(errno);
    return NO_ERROR;
}

// IBM code-page numbers of the character sets this host names.
static unsigned long code_page_of(const char* codeset)
{
    static const struct {
        const char* name;
        unsigned long page;
    } known[] = {
        {"UTF-8", 1208},      {"ISO-8859-1", 819},  {"ISO-8859-2", 912},
        {"ISO-8859-5", 915},  {"ISO-8859-7", 813},  {"ISO-8859-15", 923},
        {"ANSI_X3.4-1968", 367}, {"KOI8-R", 878},   {"CP1251", 1251},
        {"CP1252", 1252},     {"EUC-JP", 954},      {"SHIFT_JIS", 932},
        {"EUC-KR", 970},      {"BIG5", 950},        {"GB2312", 1381},
    };
    // The comparison is exact, case included; a character set not listed counts as 850.
    for (const auto& entry : known)
        if (std::strcmp(entry.name, codeset) == 0)
            return entry.page;
    return 850;
}

APIRET DosQueryCp(unsigned long size, unsigned long* code_pages, unsigned long* size_out)
{
    if (size < sizeof(unsigned long) || !code_pages)
        return ERROR_BUFFER_OVERFLOW;
    // The character set the environment asks for, whatever this process has set so far.
    unsigned long page = 850;
    // newlocale leaves the process's own locale alone. It gives null when the environment names a
    // locale that isn't installed, and page 850 then stays.
    locale_t wanted = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (wanted) {
        // The codeset's text belongs to the locale, so it must be looked up before freelocale.
        page = code_page_of(nl_langinfo_l(CODESET, wanted));
        freelocale(wanted);
    }
    code_pages[0] = page;
    if (size_out)
        *size_out = sizeof(unsigned long);
    return NO_ERROR;
}


// The program `name` names: as given when it holds a '/', else the first on PATH; one that
// is there but not executable is returned too, so that its start reports access denied.
static std::optional<std::string> find_program(std::string name)
{
    slashify(name);
    if (name.empty())
        return std::nullopt;
    // Not checked here: a missing file shows when execve fails, and the error comes back through
    // the report pipe.
    if (name.find('/') != std::string::npos)
        return name;
    std::string found = search_path(name, true);
    if (found.empty())
        return std::nullopt;
    return found;
}

APIRET DosStartSession(const STARTDATA* data, unsigned long* session_id,
                       unsigned long* process_id)
{
    if (!data || !data->PgmName)
        return ERROR_INVALID_PARAMETER;
    std::optional<std::string> program = find_program(data->PgmName);
    if (!program)
        return ERROR_FILE_NOT_FOUND;
    std::vector<std::string> words = split_command_line(data->PgmInputs ? data->PgmInputs : "");
    // Holds pointers into `name` and `words`, so neither may change before the exec. It is built
    // before the fork because the child must not allocate memory.
    std::vector<char*> argv;
    std::string name = data->PgmName;
    argv.push_back(name.data());
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    // Both ends close on exec, so a successful start gives the reader an end of file with no
    // bytes, and a failed one an errno value: ENOEXEC, for example, comes back as
    // ERROR_BAD_EXE_FORMAT.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return os2_error(errno);
    std::fflush(nullptr);
    pid_t middle = fork();
    if (middle < 0) {
        int error = errno;
        close(report[0]);
        close(report[1]);
        return os2_error(error);
    }
    if (middle == 0) {
        // Only async-signal-safe calls from here on. The middle process ends at once, so
        // the session is nobody's child to wait for.
        close(report[0]);
        // Cuts the program off from the caller's terminal and its keys. The second fork then makes
        // it no session leader, so opening a terminal can't make that its controlling one.
        setsid();
        pid_t session = fork();
        if (session != 0) {
            int error = session < 0 ? errno : 0;
            if (session < 0)
                (void)!write(report[1], &error, sizeof error);
            _exit(0);
        }
        struct sigaction plain {};
        plain.sa_handler = SIG_DFL;
        // Ignored signals stay ignored across an exec, and so does the signal mask, so both are
        // reset. The few signals that refuse a change just make sigaction fail.
        for (int sig = 1; sig < NSIG; ++sig)
            sigaction(sig, &plain, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Nothing of the caller's but the environment goes along: no handle it holds open
        // (a pipe it reads, say) stays open in the browser. The report pipe still closes
        // at the exec.
        close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            // With standard handles closed in the caller, `null` may itself be 0, 1 or 2, and must
            // then stay open for the program.
            if (null > 2)
                close(null);
        }
        execve(program->c_str(), argv.data(), environ);
        int error = errno;
        (void)!write(report[1], &error, sizeof error);
        _exit(127);
    }
    // The caller's own write end has to go, or the read below would never see the end of the pipe.
    close(report[1]);
    int status;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got;
    while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    // A whole int arrives only from a failed fork or exec; no bytes means that the program was
    // started.
    if (got == static_cast<ssize_t>(sizeof error))
        return os2_error(error);
    if (session_id)
        *session_id = 1;
    if (process_id)
        *process_id = 0;
    return NO_ERROR;
}

// The user profile: USER_INI as on OS/2, else the XDG configuration directory.
static std::string user_profile_name()
{
    // An empty variable counts as unset, and XDG_CONFIG_HOME is taken only when absolute.
    if (const char* named = std::getenv("USER_INI"); named && *named)
        return named;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return std::string(config) + "/os2/user.ini";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config/os2/user.ini";
}

// The value of `key` in `application` of the text profile `file`, or nothing.
static std::optional<std::string> profile_value(const std::string& file,
                                                std::string_view application,
                                                std::string_view key)
{
    // Only a regular file is read: a FIFO or a device named as the profile would hold the
    // program up.
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat status;
    if (fd < 0)
        return std::nullopt;
    std::FILE* in = nullptr;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
        in = fdopen(fd, "rb");
    if (!in) {
        // `fd` is still this function's to close here; once fdopen succeeds, fclose closes it.
        close(fd);
        return std::nullopt;
    }
    std::optional<std::string> value;
    std::string line;
    bool inside = false;
    // The end of the file is tested only after the line is handled, so a last line without a
    // newline counts too. The first match ends the search.
    for (int c = 0; c != EOF && !value;) {
        line.clear();
        while ((c = std::getc(in)) != EOF && c != '\n')
            line += static_cast<char>(c);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            std::size_t close = line.find(']');
            // Only the text between the brackets counts. A header without "]" belongs to no
            // application, so the keys after it are passed over.
            inside = close != std::string::npos &&
                     std::string_view(line).substr(1, close - 1) == application;
            continue;
        }
        std::size_t equals = line.find('=');
        // Split at the first '=', with no blanks trimmed: "a=b=c" gives key "a" and value "b=c",
        // while "a =b" doesn't match key "a".
        if (inside && equals != std::string::npos && std::string_view(line).substr(0, equals) == key)
            value = line.substr(equals + 1);
    }
    std::fclose(in);
    return value;
}

unsigned long PrfQueryProfileString(HINI profile, std::string_view application,
                                    std::string_view key, std::string_view default_text,
                                    std::string& buffer, unsigned long length)
{
    // A zero length must stop here, or length - 1 below would wrap round to a huge number.
    if (profile != HINI_USERPROFILE || length == 0)
        return 0;
    std::optional<std::string> value = profile_value(user_profile_name(), application, key);
    // A key that is present but empty gives empty text, not the default.
    std::string_view text = value ? std::string_view(*value) : default_text;
    // Leaves room for the NUL: with length 5, "landscape" is cut to "land" and 5 is returned.
    text = text.substr(0, std::min<std::size_t>(text.size(), length - 1));
    buffer.assign(text);
    return static_cast<unsigned long>(text.size() + 1);
}
