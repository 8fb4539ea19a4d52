// Tells whether the kernel (or the emulator the tests run under) answers its own check of a
// start: exec_check FILE ends with 0 where execveat with AT_EXECVE_CHECK allows starting
// FILE, else says why and ends with 1.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fputs("usage: exec_check FILE\n", stderr);
        return 2;
    }
    int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    // AT_EMPTY_PATH | AT_EXECVE_CHECK
    if (fd < 0 || syscall(SYS_execveat, fd, "", argv, environ, 0x1000 | 0x10000) != 0) {
        std::printf("exec_check: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
