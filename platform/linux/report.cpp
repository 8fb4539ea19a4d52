// Reporting a failure, on Linux.
#include "platform/runtime/report.h"

#include "platform/runtime/io.h"
#include "platform/text/names.h"

#include <new>
#include <string>

// The stream messages go to; stderr until a program says otherwise.
static std::FILE* report_stream = stderr;
// The program's name before each message.
static std::string_view report_prefix;

void set_reporting(std::FILE* stream, std::string_view prefix)
{
    report_stream = stream;
    report_prefix = prefix;
}

void report(std::string_view text, std::string_view name, std::string_view rest)
{
    if (!report_stream)
        return;
    try {
        std::string line;
        if (!report_prefix.empty())
            line = visible(report_prefix) + ": ";
        line += text;
        line += visible(name);
        line += rest;
        line += '\n';
        write_line(report_stream, line);
    } catch (const std::bad_alloc&) {
        // Without memory for the line (the message may tell of that), its parts one by one.
        for (std::string_view part : {report_prefix, std::string_view(report_prefix.empty() ? "" : ": "),
                                      text, name, rest, std::string_view("\n")})
            write_line(report_stream, part);
    }
}
