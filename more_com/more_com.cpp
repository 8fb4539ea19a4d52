// more.com on Linux: the system pager that pagerwrap feeds. On a terminal it shows its
// standard input through the host's pager ($PAGER, else more, else less), started with no
// shell left in between, and waits for it; otherwise it copies its input unchanged.
#include "more_com/pager_mark.h"
#include "platform/runtime/identity.h"
#include "platform/runtime/io.h"
#include "platform/runtime/io_buffer.h"
#include "platform/runtime/pipe.h"
#include "platform/runtime/process_state.h"
#include "platform/runtime/programs.h"
#include "platform/runtime/report.h"
#include "platform/runtime/signals.h"
#include "platform/runtime/stream_copy.h"
#include "platform/runtime/wait.h"
#include "platform/text/names.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How many pagers deep a PAGER is still started: wrappers that feed pagerwrap through a pipe
// of their own (PAGER='cat | pagerwrap') escape the mark's pipe, not this bound.
static const int deepest_pager = 6;

// Reads standard input into `block` (io_buffer_size bytes): the bytes read, 0 at its end,
// or -1 after saying why it failed.
static long read_input(unsigned char* block)
{
    long got = read_some(0, block, io_buffer_size);
    if (got < 0)
        report_error("can't read input", {}, errno);
    return got;
}

// Says why reading failed in the copy that returned `result`; true when it did.
static bool read_failed(long long result)
{
    if (result != copy_read_failed)
        return false;
    if (errno == ENOMEM)
        report("not enough memory");
    else
        report_error("can't read input", {}, errno);
    return true;
}

// Copies `pending` and then the rest of standard input to standard output; 0, or 1 after
// saying why it failed. An output whose reader has gone ends it while the input is idle.
static int copy_out(const std::string& pending)
{
    long long result = put_stream_data(1, pending.data(), pending.size());
    if (result >= 0)
        result = copy_file_data(0, 1);
    if (result >= 0)
        return 0;
    if (!read_failed(result)) {
        // The end a write met or the copy saw coming: SIGPIPE, or where it is ignored EPIPE.
        if (errno == EPIPE)
            raise_broken_pipe();
        report_error("can't write output", {}, errno);
    }
    return 1;
}

// The words a shell takes as its own when they come first: POSIX's reserved words and
// special built-ins, and `command`. A command that opens with one of them is shell syntax.
static constexpr std::string_view shell_first_words[] = {
    "!", "{", "}", "case", "do", "done", "elif", "else", "esac", "fi", "for", "if", "in",
    "then", "until", "while", "break", ":", "continue", ".", "eval", "exec", "exit", "export",
    "readonly", "return", "set", "shift", "times", "trap", "unset", "command",
};

// The words of `command`, or nothing when it needs a shell to be understood.
static std::optional<std::vector<std::string>> plain_words(const std::string& command)
{
    if (command.find_first_of("|&;<>()$`\\\"'*?[]#~=%{}\n") != std::string::npos)
        return std::nullopt;
    std::vector<std::string> words;
    for (std::size_t at = command.find_first_not_of(" \t"); at != std::string::npos;) {
        std::size_t end = command.find_first_of(" \t", at);
        words.push_back(command.substr(at, end - at));
        at = end == std::string::npos ? end : command.find_first_not_of(" \t", end);
    }
    if (!words.empty() && std::find(std::begin(shell_first_words), std::end(shell_first_words),
                                    words[0]) != std::end(shell_first_words))
        return std::nullopt;
    return words;
}

// Starts the pager `command` reading `input`: by its words when it has no shell syntax,
// else as /bin/sh -c `command`, the text unchanged. 0 with the process in `pager`, or an
// errno value.
static int start_pager(const std::string& command, int input, long& pager)
{
    std::optional<std::vector<std::string>> words = plain_words(command);
    if (!words)
        return start_reading({command}, command_form::shell, input, pager);
    return start_reading(*words, command_form::words, input, pager);
}

// The pager mark of this process's environment: its pipe, and its depth (0 without a mark
// of the right form).
static std::string marked_pipe;
static int mark_depth = 0;

static void read_pager_mark()
{
    const char* mark = std::getenv(pager_mark);
    std::string_view text = mark ? mark : "";
    std::size_t cut = text.rfind(':');
    if (cut == std::string_view::npos || cut == 0 || cut + 1 == text.size())
        return;
    int depth = 0;
    for (char c : text.substr(cut + 1)) {
        if (c < '0' || c > '9' || depth > 1000)
            return;
        depth = depth * 10 + (c - '0');
    }
    if (depth > 1000)
        return;
    marked_pipe = std::string(text.substr(0, cut));
    mark_depth = depth;
}

// True when this process's standard input is the pipe its environment's mark names.
static bool fed_by_marked_pipe()
{
    return !marked_pipe.empty() && pipe_identity(0) == marked_pipe;
}

// Marks the environment of what this process starts as fed by the pipe `fd`, `depth` deep.
static bool mark_pager_pipe(int fd, int depth)
{
    std::string pipe = pipe_identity(fd);
    return !pipe.empty() && set_environment(pager_mark, pipe + ":" + std::to_string(depth));
}

// What ended feeding a pager.
enum feed_end { input_ended, input_failed, pager_gone };

// Feeds the pager `pager` through the pipe `to_pager` with `pending` and then standard
// input. `kept` is this process's copy of the pipe's read end, held while the pager has not
// been seen reading, so that what it never read can be taken back when it could not start;
// it is closed (and set to -1) once the pager reads. `written` counts the bytes put in.
static feed_end feed(long pager, int to_pager, int& kept, std::string& pending,
                     unsigned char* block, bool& input_done, long& written)
{
    long capacity = pipe_capacity(to_pager);
    // Until the pager reads, nothing it has not read is lost: the pipe holds it all, packed,
    // and only what fits goes in, so that no write waits on a pager that might never start.
    // The copy kept hides the pager's end from a wait: it is looked for between waits.
    while (kept >= 0) {
        // An ending signal has gone on to the pager: the rest is not fed, the pager is
        // waited for.
        if (ending_signal_caught() != 0)
            return input_ended;
        if (pipe_unread(to_pager) < written) {
            close_handle(kept);
            kept = -1;
            break;
        }
        if (pending.empty()) {
            if (input_done)
                return input_ended;
            int ready = wait_for_handle(0, false, -1, -1, unseen_reader_ms);
            if (ready < 0 && child_has_ended(pager))
                return pager_gone;
            if (ready < 0)
                continue;
            long got = read_input(block);
            if (got < 0)
                return input_failed;
            if (got == 0)
                input_done = true;
            pending.assign(reinterpret_cast<char*>(block), static_cast<std::size_t>(got));
            continue;
        }
        long room = capacity - pipe_unread(to_pager);
        if (room <= 0) {
            if (child_has_ended(pager))
                return pager_gone;
            wait_for_handle(to_pager, true, -1, -1, unseen_reader_ms);
            continue;
        }
        std::size_t size = std::min(pending.size(), static_cast<std::size_t>(room));
        if (!write_all(to_pager, pending.data(), size))
            return pager_gone;
        written += static_cast<long>(size);
        pending.erase(0, size);
    }
    // The pager reads: the rest goes through the copy, which watches it while the input is
    // idle and while its pipe is full, so that a pager that has ended ends the copy even
    // when something it left behind holds the pipe.
    long long result = put_stream_data(to_pager, pending.data(), pending.size(),
                                       line_ends::unchanged, pager);
    pending.clear();
    if (result >= 0 && !input_done)
        result = copy_file_data(0, to_pager, line_ends::unchanged, pager);
    if (read_failed(result))
        return input_failed;
    return result < 0 ? pager_gone : input_ended;
}

// Waits for the pager `pager`; its wait status. Where it ended by a signal while what it
// started still runs (less behind a shell that the terminal's key ended), this process,
// their subreaper, waits for that too; ended by a signal sent to it alone, it passes it on
// to every process it still has and waits for them.
static int wait_for_pager(long pager)
{
    int status = 0;
    wait_for_child(pager, status);
    if (ending_signal_of(status) != 0)
        wait_for_left_foreground();
    if (ending_signal_caught() != 0)
        pass_on_to_children();
    relay_ending_signals_to(0);
    stop_after_child(-1);
    return status;
}

// What a pager that could not start left in its pipe, read back through `kept`, the pipe's
// read end, which is closed: the `written` bytes, when a shell that could not start the
// pager (127) ended before it read any, so that the text goes to the next pager, none of
// it lost; else nothing.
static std::optional<std::string> taken_back(int kept, int status, long written,
                                             unsigned char* block)
{
    std::optional<std::string> back;
    if (exit_status_of(status) == 127 && pipe_unread(kept) == written &&
        ending_signal_caught() == 0) {
        back.emplace();
        for (long got; (got = read_some(kept, block, io_buffer_size)) > 0;)
            back->append(reinterpret_cast<char*>(block), static_cast<std::size_t>(got));
        if (static_cast<long>(back->size()) != written)
            back.reset();
    }
    close_handle(kept);
    return back;
}

// Shows standard input, of which `pending` has been read, through the first of `pagers`
// that starts, else copies it. The exit status: the pager's, or 1 after a failure said.
static int show(std::vector<std::string>& pagers, bool user_first, unsigned char* block,
                std::string pending)
{
    int depth = mark_depth + 1;
    bool input_done = false;
    for (std::size_t i = 0; i < pagers.size(); ++i) {
        // An ending signal before a pager runs ends this process with nothing to wait for.
        if (ending_signal_caught() != 0)
            return 1;
        int ends[2];
        if (!make_pipe(ends[0], ends[1]))
            break;
        // Only a program fed by this very pipe sees itself started as the pager.
        mark_pager_pipe(ends[0], depth);
        long pager = -1;
        stop_after_child(0);
        int error = start_pager(pagers[i], ends[0], pager);
        if (error != 0) {
            stop_after_child(-1);
            close_handle(ends[0]);
            close_handle(ends[1]);
            if (i == 0 && user_first)
                report_error("can't start PAGER '", pagers[i], error, "'");
            continue;
        }
        // Ctrl-Z stops this process after the pager has stopped, as in a shell's pipeline;
        // an ending signal sent to this process alone goes on to the pager.
        stop_after_child(pager);
        relay_ending_signals_to(pager);
        int kept = ends[0];
        long written = 0;
        feed_end end = feed(pager, ends[1], kept, pending, block, input_done, written);
        close_handle(ends[1]);
        int status = wait_for_pager(pager);
        if (kept >= 0) {
            std::optional<std::string> back = taken_back(kept, status, written, block);
            if (back && end != input_failed) {
                pending = *back + pending;
                continue;
            }
        }
        if (end == input_failed)
            return 1;
        int code = exit_status_of(status);
        return code >= 0 ? code : 1;
    }
    if (input_done && pending.empty())
        return 0;
    return copy_out(pending);
}

static int run()
{
    if (!is_terminal(1))
        return copy_out("");
    std::vector<unsigned char> storage;
    unsigned char* block = page_aligned_room(storage);
    if (!block)
        throw std::bad_alloc();

    // Nothing to show: don't leave a pager waiting on the terminal.
    long first = read_input(block);
    if (first <= 0)
        return first < 0 ? 1 : 0;

    // A PAGER that led back here (through pagerwrap, a link, a wrapper) is not started
    // again, or the chain would never end: this process then reads the marked pipe.
    std::vector<std::string> pagers;
    const char* user_pager = std::getenv("PAGER");
    read_pager_mark();
    bool led_back = fed_by_marked_pipe() || mark_depth >= deepest_pager;
    bool user_first = user_pager && !led_back &&
                      std::strspn(user_pager, " \t") < std::strlen(user_pager);
    if (user_first)
        pagers.push_back(user_pager);
    pagers.push_back("more");
    pagers.push_back("less");

    // The keys are the pager's: this relay neither dies by them nor stops feeding it, and a
    // pager that quits makes the writes fail. A signal that would end this process alone
    // ends the pager first, so that no caller returns while the pager still runs. The pager
    // gets the signals back at their defaults.
    ignore_broken_pipes();
    relay_ending_signals();
    return show(pagers, user_first, block,
                std::string(reinterpret_cast<char*>(block), static_cast<std::size_t>(first)));
}

int main()
{
    // Before anything is opened: no pipe may take a closed standard handle's number.
    take_standard_handles();
    set_reporting(stderr, "more.com");
    int status;
    try {
        status = run();
    } catch (const std::bad_alloc&) {
        report("not enough memory");
        status = 1;
    }
    end_by_caught_signal();
    return status;
}
