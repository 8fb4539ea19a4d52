// Copying one input to the output, with CR LF folded into LF towards the console.
#include "pager/pagerwrap.h"

#include "platform/runtime/identity.h"
#include "platform/runtime/io.h"
#include "platform/runtime/stream_copy.h"
#include "platform/runtime/report.h"
#include "platform/runtime/pipe.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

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
        report("input file is output file");
        result = -1;
    } else if (fold_crlf) {
        // The fold and the text-mode pipe's expansion in one pass, in the platform.
        result = copy_folded(in, out) == 0 ? 0 : -1;
    } else {
        // Bytes pass unchanged: the platform moves them, inside the kernel where it can.
        result = std::fflush(out) == 0 && copy_file_data(in, out_fd) >= 0 ? 0 : -1;
    }
    // The copy holds no memory of its own; a buffer the platform could not get is said.
    if (result < 0 && last_error() == ENOMEM)
        report("not enough memory");
    if (in != 0)
        close_handle(in);
    return result;
}
