// Entry of pagerwrap: by what standard output is, the text goes straight into it or through
// the pager; then the options are read and the inputs copied.
#include "pager/pagerwrap.h"

#include "more_com/pager_mark.h"
#include "platform/runtime/identity.h"
#include "platform/runtime/io.h"
#include "platform/runtime/report.h"
#include "platform/runtime/pipe.h"
#include "platform/runtime/process_state.h"
#include "platform/runtime/signals.h"
#include "platform/text/names.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

// The command that starts the pager.
static std::string pager_command = "more.com";
// The name pagerwrap was started under, for its texts.
static const char* prog_name = "pagerwrap";

// Says that the pager can't be started, for the error `error`, and ends with 127.
[[noreturn]] static void pager_not_started(int error)
{
    report_error("error at popen(\"", pager_command, error, "\"...)");
    std::exit(127);
}

// Writes the description and usage lines; false when they could not be written.
static bool show_usage()
{
    if (write_line(stdout, visible(prog_name) + " - a minimal \"more\" wrapper (for OS/2).\n"
                           "Usage: pagerwrap [file...]\n"))
        return true;
    report_error("can't write usage", {}, last_error());
    return false;
}

static int run(int argc, char* argv[])
{
    // A file-size limit ends the copy like a full disk, with its status, not the program.
    ignore_file_size_limit();
    if (is_terminal(0))
        std::setvbuf(stdin, nullptr, _IOLBF, 0);

    std::FILE* out = stdout;
    int fold_crlf = 0;
    // Decided from standard output as the caller left it: a closed one has no status.
    std::optional<file_kind> kind =
        standard_handle_was_closed(1) ? std::nullopt : handle_kind(1);
    if (!kind || *kind == file_kind::regular) {
        set_binary_mode(stdout);
    } else {
        bool console = *kind == file_kind::character_device;
        // A pagerwrap that is the pager's own pager (a PAGER that led back here) takes the
        // pager's mark along, so that the more.com it starts sees the loop.
        out = open_pipe(pager_command.c_str(), console ? "wt" : "wb", pager_mark);
        if (!out)
            pager_not_started(last_error());
        std::setvbuf(out, nullptr, _IOFBF, 64 * 1024);
        fold_crlf = console ? 1 : 0;
        // Ctrl-C is the pager's to interpret; pagerwrap only stops feeding it, waits for
        // it, and then ends by the signal so that its caller sees the interrupt.
        catch_ending_signals();
    }

    scan_args(0, argc - 1, argv + 1, out, fold_crlf);
    if (stop_flag || help_flag) {
        // A usage error stays one whether or not its text could be written.
        bool shown = show_usage();
        return stop_flag ? 127 : shown ? 0 : 1;
    }
    if (version_flag) {
        return write_line(stdout, "pagerwrap version 0.1 (May 13 2010)\n") ? 0 : 1;
    }

    int result = scan_args(1, argc - 1, argv + 1, out, fold_crlf);
    if (out != stdout) {
        result = close_pipe(out);
        // A pager the shell could not run read nothing: it was never started.
        if (result == command_could_not_run)
            pager_not_started(last_error());
    } else if (std::fflush(stdout) != 0) {
        result = -1; // the last bytes did not reach the file
    }

    end_by_caught_signal();
    return result < 0 ? 1 : 0;
}

int main(int argc, char* argv[])
{
    // Before anything is opened: no file or pipe may take a closed standard handle's number.
    take_standard_handles();
    if (argc > 0 && argv[0])
        prog_name = argv[0];
    set_reporting(stderr, prog_name);
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        // Each step that allocates reports its own failure; this is for what none foresaw.
        report("not enough memory");
        return 1;
    }
}
