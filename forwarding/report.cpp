// fwdlet's messages: one line each on standard error, the program's name in front.
#include "forwarding/fwdlet.h"

#include "platform/runtime/files.h"
#include "platform/text/names.h"

#include <cstdio>
#include <new>

void report(std::string_view text, std::string_view name, std::string_view rest)
{
    // One write, so that the line stays whole beside another program's output; without
    // memory for it, the parts one by one.
    try {
        std::string line = "fwdlet: ";
        line += text;
        line += visible(name);
        line += rest;
        line += '\n';
        write_line(stderr, line);
    } catch (const std::bad_alloc&) {
        std::fputs("fwdlet: ", stderr);
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fwrite(name.data(), 1, name.size(), stderr);
        std::fwrite(rest.data(), 1, rest.size(), stderr);
        std::fputc('\n', stderr);
    }
}
