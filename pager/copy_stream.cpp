// Copying one input to the output, with CR LF folded into LF towards the console.
#include "pager/pagerwrap.h"

#include "platform/runtime.h"

#include <cerrno>
#include <cstring>
#include <vector>

volatile std::sig_atomic_t stop_signal = 0;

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

// True when `data` holds an LF with no CR in front of it; `after_cr` tells whether the byte
// before the block was a CR.
static bool has_bare_lf(const char* data, std::size_t size, bool after_cr)
{
    if (size == 0)
        return false;
    if (data[0] == '\n' && !after_cr)
        return true;
    std::size_t i = 1;
    // Whole 64-byte runs in a form the compiler turns into vector compares.
    for (; i + 64 <= size; i += 64) {
        unsigned char bare = 0;
        for (std::size_t j = 0; j < 64; ++j)
            bare |= static_cast<unsigned char>((data[i + j] == '\n') & (data[i + j - 1] != '\r'));
        if (bare)
            return true;
    }
    for (; i < size; ++i)
        if (data[i] == '\n' && data[i - 1] != '\r')
            return true;
    return false;
}

const char* fold_and_expand(const char* in, std::size_t& size, char* out, bool& after_cr)
{
    const char* result = in;
    if (has_bare_lf(in, size, after_cr)) {
        char* put = out;
        for (std::size_t i = 0; i < size; ++i) {
            if (in[i] == '\n' && !(i > 0 ? in[i - 1] == '\r' : after_cr))
                *put++ = '\r';
            *put++ = in[i];
        }
        size = static_cast<std::size_t>(put - out);
        result = out;
    }
    if (size > 0)
        after_cr = result[size - 1] == '\r';
    return result;
}

// Copies `in` into a text-mode pipe with CR LF folded, writing past the pipe's own
// expansion, which fold_and_expand has done.
static int copy_folded_text(int in, std::FILE* out)
{
    // Blocks that stay in the cache between the read and the write.
    static std::vector<char> block(64 * 1024);
    static std::vector<char> expanded(block.size() * 2);
    bool after_cr = false;
    for (;;) {
        if (stop_signal)
            return -1;
        long got = read_some(in, block.data(), block.size());
        if (got < 0 && last_error() == EINTR)
            continue;
        if (got <= 0)
            return got < 0 || std::ferror(out) ? -1 : 0;
        std::size_t size = static_cast<std::size_t>(got);
        const char* data = fold_and_expand(block.data(), size, expanded.data(), after_cr);
        if (!write_untranslated(out, data, size))
            return -1;
    }
}

// Copies `in` into a regular file without passing the bytes through this process, as cat
// does. 1 when done, 0 when the kernel can't do it for these two, -1 on failure.
static int copy_whole_file(int in, std::FILE* out)
{
    int out_fd = stream_handle(out);
    if (out_fd < 0 || handle_kind(in) != file_kind::regular ||
        handle_kind(out_fd) != file_kind::regular)
        return 0;
    if (std::fflush(out) != 0)
        return -1;
    long long copied = copy_in_kernel(in, out_fd);
    if (copied > 0)
        return 1;
    if (copied == 0)
        return 0; // empty, or a pseudo-file that only read() shows
    int error = last_error();
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EBADF ||
                   error == EOPNOTSUPP
               ? 0
               : -1;
}

// Copies `in` to `out` block by block. Whatever has been read is written out before the
// next read can wait, so a slow input reaches the pager line by line while a fast one goes
// in large writes.
static int copy_blocks(int in, std::FILE* out, int fold_crlf)
{
    static std::vector<char> block(64 * 1024);
    static std::vector<char> folded(block.size() + 1);
    bool held_cr = false;
    bool read_failed = false;
    for (;;) {
        if (stop_signal)
            return -1;
        if (!input_ready(in) && std::fflush(out) != 0)
            return -1;
        long got = read_some(in, block.data(), block.size());
        if (got < 0 && last_error() == EINTR)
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
    int result;
    if (fold_crlf && is_text_mode(out)) {
        result = copy_folded_text(in, out);
    } else {
        result = fold_crlf ? 0 : copy_whole_file(in, out);
        result = result == 0 ? copy_blocks(in, out, fold_crlf) : result == 1 ? 0 : -1;
    }
    if (in != 0)
        close_handle(in);
    return result;
}
