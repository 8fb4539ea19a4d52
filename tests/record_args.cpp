// A target program for the end-to-end tests: records its argument vector, element 0
// included, one NUL-terminated element after another, into $RECORD_FILE; then copies its
// standard input to standard output when $RECORD_ECHO is set, and ends by $RECORD_SIGNAL
// or with status $RECORD_EXIT.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char* argv[])
{
    if (const char* file = std::getenv("RECORD_FILE")) {
        std::FILE* out = std::fopen(file, "wb");
        if (!out)
            return 99;
        for (int i = 0; i < argc; ++i)
            std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, out);
        char cwd[4096];
        if (std::getenv("RECORD_CWD") && getcwd(cwd, sizeof cwd))
            std::fprintf(out, "cwd=%s", cwd);
        std::fclose(out);
    }
    if (std::getenv("RECORD_ECHO")) {
        int c;
        while ((c = std::getchar()) != EOF)
            std::putchar(c);
        std::fputs("to stderr\n", stderr);
    }
    if (const char* sleep_for = std::getenv("RECORD_SLEEP"))
        sleep(static_cast<unsigned>(std::atoi(sleep_for)));
    if (const char* sig = std::getenv("RECORD_SIGNAL"))
        std::raise(std::atoi(sig));
    const char* status = std::getenv("RECORD_EXIT");
    return status ? std::atoi(status) : 0;
}
