// Copying one input to the output, with CR LF folded into LF towards the console.
#include "pager/pagerwrap.h"

#include "platform/runtime/files.h"
#include "platform/runtime/signals.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

std::size_t fold_block(const char* in, std::size_t size, char* out, bool& held_cr)
{
    char* put = out;
    std::size_t i = 0;
    if (held_cr && size > 0) {
        held_cr = false;
        if (in[0] != '\n')
            *put++ = '\r';
    }
    while (i < size) {
        const char* cr = static_cast<const char*>(std::memchr(in + i, '\r', size - i));
        std::size_t run = cr ? static_cast<std::size_t>(cr - in) - i : size - i;
        std::memcpy(put, in + i, run);
        put += run;
        i += run;
        if (!cr)
            break;
        ++i; // past the CR
        if (i == size)
            held_cr = true; // the next block tells whether an LF follows
        else if (in[i] != '\n')
            *put++ = '\r';
    }
    return static_cast<std::size_t>(put - out);
}

// Copies `in` to `out` block by block, with CR LF folded when `fold_crlf` is 1. Whatever
// has been read is written out before the next read can wait, so a slow input reaches the
// pager line by line while a fast one goes in large writes.
static int copy_blocks(int in, std::FILE* out, int fold_crlf)
{
    static std::vector<char> block(64 * 1024);
    static std::vector<char> folded(block.size() + 1);
    bool held_cr = false;
    bool read_failed = false;
    for (;;) {
        if (stop_signal_caught())
            return -1;
        if (!input_ready(in) && std::fflush(out) != 0)
            return -1;
        long got = read_some(in, block.data(), block.size());
        if (got < 0 && last_error() == EINTR && !stop_signal_caught())
            continue;
        if (got <= 0) {
            read_failed = got < 0;
            break;
        }
        const char* data = block.data();
        std::size_t size = static_cast<std::size_t>(got);
        if (fold_crlf) {
            size = fold_block(block.data(), size, folded.data(), held_cr);
            data = folded.data();
        }
        if (size > 0 && std::fwrite(data, 1, size, out) != size)
            return -1;
    }
    if (held_cr && std::fputc('\r', out) == EOF)
        return -1;
    return read_failed || std::ferror(out) ? -1 : 0;
}

int copy_stream(const char* name, std::FILE* out, int fold_crlf)
{
    if (!name || !*name)
        return -1;
    int in = 0;
    if (std::strcmp(name, "-") == 0) {
        if (!is_terminal(0))
            set_binary_mode(stdin);
    } else {
        in = open_for_reading(name);
        if (in < 0)
            return -1;
    }
    int out_fd = stream_handle(out);
    int result;
    if (reads_its_own_output(in, out_fd)) {
        // As cat does: copying a file onto its own end would never finish.
        std::fputs("pagerwrap: input file is output file\n", stderr);
        result = -1;
    } else if (!fold_crlf && out_fd >= 0) {
        // Bytes pass unchanged: the platform moves them, inside the kernel where it can.
        result = std::fflush(out) == 0 && copy_file_data(in, out_fd) >= 0 ? 0 : -1;
    } else {
        result = copy_blocks(in, out, fold_crlf);
    }
    if (in != 0)
        close_handle(in);
    return result;
}
