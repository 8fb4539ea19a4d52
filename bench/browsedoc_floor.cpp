// The floor browsedoc's return is measured against: only what opening a document in a
// detached browser must do. Any closed standard handle taken, the locale from the
// environment, the profile read for the browser and the browser checked as a regular file,
// the document checked, the caller's ignored signals read, a fork, setsid, a second fork,
// the signals set back (the ignored ones to their defaults, none blocked), the session's
// handles on the null device (checked to be a device), the exec, and the wait for the
// exec's report, which a failed setsid or null device gives too.
// Usage: browsedoc_floor DOCUMENT (the profile named by USER_INI)
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// The whole of the file `name`, or the empty text.
static std::string file_text(const char* name)
{
    std::string text;
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char block[4096];
    for (ssize_t got; (got = read(fd, block, sizeof block)) > 0;)
        text.append(block, static_cast<std::size_t>(got));
    close(fd);
    return text;
}

[[noreturn]] static void fail(int report, int error)
{
    (void)!write(report, &error, sizeof error);
    _exit(127);
}

int main(int argc, char* argv[])
{
    for (int handle = 0; handle <= 2; ++handle)
        if (fcntl(handle, F_GETFD) < 0)
            open("/dev/null", handle == 0 ? O_WRONLY : O_RDONLY);

    const char* locale = nullptr;
    for (const char* name : {"LC_ALL", "LOCALE", "LANG"})
        if ((locale = std::getenv(name)))
            break;
    std::setlocale(LC_ALL, locale ? locale : "");

    const char* profile = std::getenv("USER_INI");
    std::string text = profile ? file_text(profile) : "";
    const char key[] = "DefaultBrowserExe=";
    std::size_t at = text.find(key);
    if (at == std::string::npos || argc < 2)
        return 2;
    std::string browser = text.substr(at + sizeof key - 1);
    browser.erase(browser.find_first_of("\r\n") == std::string::npos
                      ? browser.size()
                      : browser.find_first_of("\r\n"));
    struct stat file;
    if (stat(browser.c_str(), &file) != 0 || !S_ISREG(file.st_mode))
        return 2;

    if (stat(argv[1], &file) != 0 || !S_ISREG(file.st_mode))
        return 2;

    // SigIgn in the kernel's account: bit n-1 for signal n.
    std::string status = file_text("/proc/self/status");
    std::size_t field = status.find("\nSigIgn:");
    unsigned long long ignored =
        field == std::string::npos ? 0 : std::strtoull(status.c_str() + field + 8, nullptr, 16);

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return 2;
    pid_t middle = fork();
    if (middle == 0) {
        struct sigaction plain {};
        plain.sa_handler = SIG_DFL;
        for (int sig = 1; sig < 64; ++sig)
            if (ignored & (1ULL << (sig - 1)))
                sigaction(sig, &plain, nullptr);
        if (setsid() < 0)
            fail(report[1], errno);
        if (fork() != 0)
            _exit(0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        int null = open("/dev/null", O_RDWR | O_CLOEXEC | O_NOCTTY);
        if (null < 0 || fstat(null, &file) != 0 || !S_ISCHR(file.st_mode))
            fail(report[1], null < 0 ? errno : ENOENT);
        for (int handle = 0; handle <= 2; ++handle)
            dup2(null, handle);
        syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
        char* args[] = {browser.data(), argv[1], nullptr};
        execve(args[0], args, environ);
        fail(report[1], errno);
    }
    close(report[1]);
    int error = 0;
    ssize_t got;
    while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    int wait_status;
    waitpid(middle, &wait_status, 0);
    return got == sizeof error ? 1 : 0;
}
