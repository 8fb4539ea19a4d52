// Entry of pagerwrap: by what standard output is, the text goes straight into it or through
// the pager; then the options are read and the inputs copied.
#include "pager/pagerwrap.h"

#include "platform/runtime.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

// The command that starts the pager.
static std::string pager_command = "more.com";
// The name pagerwrap was started under, for its texts.
static const char* prog_name = "pagerwrap";

static void note_stop_signal(int sig)
{
    stop_signal = sig;
}

// Ctrl-C is the pager's to interpret; pagerwrap only stops feeding it, waits for it, and
// then ends by the signal so that its caller sees the interrupt.
static void catch_stop_signals()
{
    struct sigaction action {};
    action.sa_handler = note_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no restart: a wait for input or for the pipe ends at once
    for (int sig : {SIGINT, SIGQUIT, SIGTERM})
        sigaction(sig, &action, nullptr);
}

int main(int argc, char* argv[])
{
    if (argc > 0 && argv[0])
        prog_name = argv[0];
    if (is_terminal(0))
        std::setvbuf(stdin, nullptr, _IOLBF, 0);

    std::FILE* out = stdout;
    int fold_crlf = 0;
    std::optional<file_kind> kind = handle_kind(1);
    if (!kind || *kind == file_kind::regular) {
        set_binary_mode(stdout);
    } else {
        bool console = *kind == file_kind::character_device;
        out = open_pipe(pager_command.c_str(), console ? "wt" : "wb");
        if (!out) {
            std::fprintf(stderr, "%s: error at popen(\"%s\"...) (%s)\n", prog_name,
                         pager_command.c_str(), error_text(last_error()).c_str());
            std::exit(127);
        }
        std::setvbuf(out, nullptr, _IOFBF, 64 * 1024);
        fold_crlf = console ? 1 : 0;
        catch_stop_signals();
    }

    scan_args(0, argc - 1, argv + 1, out, fold_crlf);
    if (stop_flag || help_flag) {
        std::printf("%s - a minimal \"more\" wrapper (for OS/2).\n", prog_name);
        std::printf("Usage: pagerwrap [file...]\n");
        if (std::fflush(stdout) != 0)
            return 1;
        return stop_flag ? 127 : 0;
    }
    if (version_flag) {
        std::printf("%s version %d.%d (May 13 2010)\n", "pagerwrap", 0, 1);
        return std::fflush(stdout) != 0 ? 1 : 0;
    }

    int result = scan_args(1, argc - 1, argv + 1, out, fold_crlf);
    if (out != stdout && out != stderr)
        result = close_pipe(out);
    else if (std::fflush(stdout) != 0)
        result = -1; // the last bytes did not reach the file

    if (stop_signal) {
        std::signal(stop_signal, SIG_DFL);
        std::raise(stop_signal);
    }
    return result < 0 ? 1 : 0;
}
