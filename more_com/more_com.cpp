// more.com on Linux: the system pager that pagerwrap feeds. On a terminal it shows its
// standard input through the host's pager ($PAGER, else more, else less), started with no
// shell left in between, and waits for it; otherwise it copies its input unchanged.
#include "platform/linux/spawn.h"
#include "platform/runtime/identity.h"
#include "platform/runtime/io.h"
#include "platform/runtime/io_buffer.h"
#include "platform/runtime/stream_copy.h"
#include "platform/runtime/wait.h"
#include "platform/runtime/report.h"
#include "platform/runtime/process_state.h"
#include "platform/runtime/signals.h"
#include "platform/text/names.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// How many pagers deep a PAGER is still started: wrappers that feed pagerwrap through a pipe
// of their own (PAGER='cat | pagerwrap') escape the mark's pipe, not this bound.
static const int deepest_pager = 6;
// How long a wait lasts while a pager has not been seen reading, before its end is looked
// for again (the copy of its pipe that is kept hides that end from a wait).
static const int unseen_reader_ms = 50;

// Reads standard input into `block` (io_buffer_size bytes): the bytes read, 0 at its end,
// or -1 after saying why it failed.
static long read_input(unsigned char* block)
{
    long got = read_some(0, block, io_buffer_size);
    if (got < 0)
        report("can't read input (" + error_text(errno) + ")");
    return got;
}

// Says why reading failed in the copy that returned `result`; true when it did.
static bool read_failed(long long result)
{
    if (result != copy_read_failed)
        return false;
    report(errno == ENOMEM ? std::string("not enough memory")
                           : "can't read input (" + error_text(errno) + ")");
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
            raise(SIGPIPE);
        report("can't write output (" + error_text(errno) + ")");
    }
    return 1;
}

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
    return words;
}

// Starts the pager `command` reading `input`: by its words when it has no shell syntax,
// else as /bin/sh -c `command`, the text unchanged. 0 with the process in `pager`, or an
// errno value.
static int start_pager(const std::string& command, int input, pid_t& pager)
{
    std::optional<std::vector<std::string>> words = plain_words(command);
    if (!words)
        return spawn_shell(command, input, pager);
    if (words->empty())
        return ENOENT;
    std::vector<char*> argv;
    for (std::string& word : *words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    return spawn_with_input(argv.data(), input, pager);
}

// Bytes in the pipe `fd` not yet read, or -1.
static long unread_in(int fd)
{
    int unread = 0;
    return ioctl(fd, FIONREAD, &unread) == 0 ? unread : -1;
}

// What ended feeding a pager.
enum feed_end { input_ended, input_failed, pager_gone };

// Feeds the pager `pager` through the pipe `to_pager` with `pending` and then standard
// input. `kept` is this process's copy of the pipe's read end, held while the pager has not
// been seen reading, so that what it never read can be taken back when it could not start;
// it is closed (and set to -1) once the pager reads. `written` counts the bytes put in.
static feed_end feed(pid_t pager, int to_pager, int& kept, std::string& pending,
                     unsigned char* block, bool& input_done, long& written)
{
    long capacity = fcntl(to_pager, F_GETPIPE_SZ);
    // Until the pager reads, nothing it has not read is lost: the pipe holds it all, packed,
    // and only what fits goes in, so that no write waits on a pager that might never start.
    // The copy kept hides the pager's end from a wait: it is looked for between waits.
    while (kept >= 0) {
        if (unread_in(to_pager) < written) {
            close(kept);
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
        long room = capacity - unread_in(to_pager);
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

// Shows standard input, of which `pending` has been read, through the first of `pagers`
// that starts, else copies it. The exit status: the pager's, or 1 after a failure said.
static int show(std::vector<std::string>& pagers, bool user_first, unsigned char* block,
                std::string pending)
{
    int depth = pager_mark_depth() + 1;
    bool input_done = false;
    for (std::size_t i = 0; i < pagers.size(); ++i) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            break;
        // Only a program fed by this very pipe sees itself started as the pager.
        mark_pager_pipe(ends[0], depth);
        pid_t pager = -1;
        stop_after_child(0);
        int error = start_pager(pagers[i], ends[0], pager);
        if (error != 0) {
            stop_after_child(-1);
            close(ends[0]);
            close(ends[1]);
            if (i == 0 && user_first)
                report("can't start PAGER '", pagers[i], "' (" + error_text(error) + ")");
            continue;
        }
        // Ctrl-Z stops this process after the pager has stopped, as in a shell's pipeline.
        stop_after_child(pager);
        int kept = ends[0];
        long written = 0;
        feed_end end = feed(pager, ends[1], kept, pending, block, input_done, written);
        close(ends[1]);
        int status = 0;
        wait_for_child(pager, status);
        stop_after_child(-1);
        if (kept >= 0) {
            // A shell that could not start the pager (127) before it read anything: the
            // text goes to the next pager, none of it lost.
            long unread = unread_in(kept);
            if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && unread == written) {
                std::string back;
                for (long got; (got = read_some(kept, block, io_buffer_size)) > 0;)
                    back.append(reinterpret_cast<char*>(block), static_cast<std::size_t>(got));
                close(kept);
                if (static_cast<long>(back.size()) == written && end != input_failed) {
                    pending = back + pending;
                    continue;
                }
            } else {
                close(kept);
            }
        }
        if (end == input_failed)
            return 1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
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
    bool led_back = fed_by_marked_pipe() || pager_mark_depth() >= deepest_pager;
    bool user_first = user_pager && !led_back &&
                      std::strspn(user_pager, " \t") < std::strlen(user_pager);
    if (user_first)
        pagers.push_back(user_pager);
    pagers.push_back("more");
    pagers.push_back("less");

    // The keys are the pager's: this relay neither dies by them nor stops feeding it, and a
    // pager that quits makes the writes fail.
    // The pager gets them back at their defaults.
    ignore_broken_pipes();
    ignore_interrupts();
    return show(pagers, user_first, block,
                std::string(reinterpret_cast<char*>(block), static_cast<std::size_t>(first)));
}

int main()
{
    // Before anything is opened: no pipe may take a closed standard handle's number.
    take_standard_handles();
    set_reporting(stderr, "more.com");
    try {
        return run();
    } catch (const std::bad_alloc&) {
        report("not enough memory");
        return 1;
    }
}
