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

// Appends `part` to the `used` bytes of `line` (`room` in all), as much as fits.
static std::size_t append_cut(char* line, std::size_t used, std::size_t room,
                              std::string_view part)
{
    std::size_t length = part.size() < room - used ? part.size() : room - used;
    __builtin_memcpy(line + used, part.data(), length);
    return used + length;
}

// The line report() writes, made without allocating (memory ran out for it, and the
// message may tell of that): cut short where it would not fit.
static void report_without_memory(std::string_view text, std::string_view name,
                                   std::string_view rest)
{
    char line[1024];
    std::size_t room = sizeof line - 1, used = 0; // the newline always fits
    if (!report_prefix.empty()) {
        used = visible_into(report_prefix, line, room - 2);
        used = append_cut(line, used, room, ": ");
    }
    used = append_cut(line, used, room, text);
    used += visible_into(name, line + used, room - used);
    used = append_cut(line, used, room, rest);
    line[used++] = '\n';
    write_line(report_stream, std::string_view(line, used));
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
        report_without_memory(text, name, rest);
    }
}

void report_error(std::string_view text, std::string_view name, int error,
                  std::string_view after_name, std::string_view end)
{
    std::string rest;
    try {
        rest = std::string(after_name) + " (" + error_text(error) + ")" + std::string(end);
    } catch (const std::bad_alloc&) {
        // The message without its reason, rather than none.
        report(text, name, after_name);
        return;
    }
    report(text, name, rest);
}
