// The floor browsedoc's return is measured against: only what opening a document in a
// detached browser must do. The locale from the environment, the profile read for the
// browser, the document checked, a fork, setsid, a second fork, the session's handles on
// the null device, the exec, and the wait for the exec's report.
// Usage: browsedoc_floor DOCUMENT (the profile named by USER_INI)
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char* argv[])
{
    const char* locale = nullptr;
    for (const char* name : {"LC_ALL", "LOCALE", "LANG"})
        if ((locale = std::getenv(name)))
            break;
    std::setlocale(LC_ALL, locale ? locale : "");

    const char* profile = std::getenv("USER_INI");
    int fd = profile ? open(profile, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0 || argc < 2)
        return 2;
    std::string text;
    char block[4096];
    for (ssize_t got; (got = read(fd, block, sizeof block)) > 0;)
        text.append(block, static_cast<std::size_t>(got));
    close(fd);
    const char key[] = "DefaultBrowserExe=";
    std::size_t at = text.find(key);
    if (at == std::string::npos)
        return 2;
    std::string browser = text.substr(at + sizeof key - 1);
    browser.erase(browser.find_first_of("\r\n") == std::string::npos
                      ? browser.size()
                      : browser.find_first_of("\r\n"));

    struct stat document;
    if (stat(argv[1], &document) != 0 || !S_ISREG(document.st_mode))
        return 2;

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return 2;
    pid_t middle = fork();
    if (middle == 0) {
        setsid();
        if (fork() != 0)
            _exit(0);
        int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        for (int handle = 0; handle <= 2; ++handle)
            dup2(null, handle);
        syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
        char* args[] = {browser.data(), argv[1], nullptr};
        execve(args[0], args, environ);
        int error = errno;
        (void)!write(report[1], &error, sizeof error);
        _exit(127);
    }
    close(report[1]);
    int error = 0;
    ssize_t got;
    while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    int status;
    waitpid(middle, &status, 0);
    return got == sizeof error ? 1 : 0;
}
