#include "platform/text/profile_text.h"

#include <algorithm>

namespace {

// What part of a line a scan reads next.
enum scan_mode : int {
    outside,    // outside the application: only a section line matters
    line_start, // inside it, before a line's first non-blank
    section,    // a section's name, up to ']'
    key,        // a key's name, up to '='
    value,      // a value kept, up to a NUL or the line's end
    skip,       // the rest of the line does not matter
};

const char byte_order_mark[] = "\xEF\xBB\xBF";

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// Appends to `text` what of `more` fits in `limit` bytes of it.
void append_within(std::string& text, std::string_view more, std::size_t limit)
{
    if (text.size() < limit)
        text.append(more.substr(0, limit - text.size()));
}

// Adds `part` to a text whose blanks at both ends do not count: `kept` holds it up to its
// last non-blank, `blanks` the blanks after that, the two at most `room` bytes together.
// `started` tells that the leading blanks are behind.
void add_trimmed(std::string& kept, std::string& blanks, bool& started, std::string_view part,
                 std::size_t room)
{
    if (!started) {
        std::size_t first = part.find_first_not_of(" \t");
        if (first == std::string_view::npos)
            return;
        part.remove_prefix(first);
        started = true;
    }
    std::size_t last = part.find_last_not_of(" \t");
    if (last == std::string_view::npos) {
        append_within(blanks, part, room - std::min(room, kept.size()));
        return;
    }
    append_within(kept, blanks, room);
    blanks.clear();
    append_within(kept, part.substr(0, last + 1), room);
    append_within(blanks, part.substr(last + 1), room - std::min(room, kept.size()));
}

// Starts a name or a value.
void begin_text(std::string& kept, std::string& blanks, bool& started)
{
    kept.clear();
    blanks.clear();
    started = false;
}

// Bytes kept of a key's name: one more than the longest name a scan can keep.
std::size_t key_name_room(const ini_scan& scan)
{
    return std::max(ini_key_room, scan.wanted.size()) + 1;
}

// The key `scan.name` has ended at its '=': its value is read when the key is kept.
void begin_value(ini_scan& scan)
{
    scan.mode = skip;
    if (scan.name.size() >= key_name_room(scan)) {
        scan.complete = false;
        return;
    }
    auto found = scan.values.find(scan.name);
    if (found == scan.values.end()) {
        if (scan.name != scan.wanted && scan.values.size() >= ini_key_limit) {
            scan.complete = false;
            return;
        }
        found = scan.values.emplace(scan.name, std::string()).first;
    }
    scan.target = &found->second;
    begin_text(scan.value, scan.value_blanks, scan.started);
    scan.mode = value;
}

void finish_value(ini_scan& scan)
{
    *scan.target = scan.value;
    scan.mode = skip;
}

// Reads `part`, a piece of one line without its line end.
void line_part(ini_scan& scan, std::string_view part)
{
    while (!part.empty()) {
        switch (scan.mode) {
        case line_start: {
            std::size_t first = part.find_first_not_of(" \t");
            if (first == std::string_view::npos)
                return;
            part.remove_prefix(first);
            begin_text(scan.name, scan.name_blanks, scan.started);
            if (part[0] == '[') {
                scan.mode = section;
                part.remove_prefix(1);
            } else if (part[0] == ';' || part[0] == '#') {
                scan.mode = skip;
            } else {
                scan.mode = key;
            }
            break;
        }
        case section: {
            std::size_t close = part.find(']');
            add_trimmed(scan.name, scan.name_blanks, scan.started, part.substr(0, close),
                        scan.application.size() + 1);
            if (close == std::string_view::npos)
                return;
            scan.inside = scan.name == scan.application;
            scan.mode = skip;
            return;
        }
        case key: {
            std::size_t equals = part.find('=');
            add_trimmed(scan.name, scan.name_blanks, scan.started, part.substr(0, equals),
                        key_name_room(scan));
            if (equals == std::string_view::npos)
                return;
            part.remove_prefix(equals + 1);
            begin_value(scan);
            break;
        }
        case value: {
            std::size_t nul = part.find('\0');
            add_trimmed(scan.value, scan.value_blanks, scan.started, part.substr(0, nul),
                        scan.room);
            if (nul == std::string_view::npos)
                return;
            finish_value(scan);
            return;
        }
        default:
            return;
        }
    }
}

// A line has ended.
void end_of_line(ini_scan& scan)
{
    if (scan.mode == section)
        scan.inside = false; // a '[' line without ']' ends the application too
    else if (scan.mode == value)
        finish_value(scan);
    scan.mode = scan.inside ? line_start : outside;
    scan.line_blank = true;
}

// Outside the application from `at` on: finds the next section line, whose name it then
// reads. Returns where the reading goes on.
std::size_t find_section(ini_scan& scan, std::string_view text, std::size_t at)
{
    for (;;) {
        std::size_t open = text.find('[', at);
        if (open == std::string_view::npos) {
            std::size_t line_end = text.substr(at).rfind('\n');
            std::size_t from = at;
            if (line_end != std::string_view::npos) {
                from = at + line_end + 1;
                scan.line_blank = true;
            }
            if (text.find_first_not_of(" \t", from) != std::string_view::npos)
                scan.line_blank = false;
            return text.size();
        }
        std::size_t before = open;
        while (before > at && is_blank(text[before - 1]))
            --before;
        bool leading = before > at ? text[before - 1] == '\n' : scan.line_blank;
        if (leading) {
            begin_text(scan.name, scan.name_blanks, scan.started);
            scan.mode = section;
            return open + 1;
        }
        scan.line_blank = false;
        at = open + 1;
    }
}

// Reads `text`, which holds no line end's CR before a LF beyond it.
void feed(ini_scan& scan, std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        if (scan.mode == outside) {
            at = find_section(scan, text, at);
            continue;
        }
        std::size_t line_end = text.find('\n', at);
        std::string_view part = text.substr(at, line_end == std::string_view::npos
                                                    ? std::string_view::npos
                                                    : line_end - at);
        if (line_end != std::string_view::npos && !part.empty() && part.back() == '\r')
            part.remove_suffix(1);
        line_part(scan, part);
        if (line_end == std::string_view::npos)
            return;
        end_of_line(scan);
        at = line_end + 1;
    }
}

} // namespace

void ini_scan_start(ini_scan& scan, std::string_view application, std::string_view wanted,
                    std::size_t room)
{
    scan.application.assign(application);
    scan.wanted.assign(wanted);
    scan.room = room;
    scan.values.clear();
    scan.complete = true;
    scan.mode = outside;
    scan.bom_matched = 0;
    scan.inside = false;
    scan.line_blank = true;
    scan.held_cr = false;
    scan.target = nullptr;
    begin_text(scan.name, scan.name_blanks, scan.started);
    begin_text(scan.value, scan.value_blanks, scan.started);
}

void ini_scan_block(ini_scan& scan, std::string_view block)
{
    while (scan.bom_matched >= 0 && !block.empty()) {
        if (scan.bom_matched == 3) {
            scan.bom_matched = -1;
        } else if (block[0] == byte_order_mark[scan.bom_matched]) {
            ++scan.bom_matched;
            block.remove_prefix(1);
        } else {
            std::string_view matched(byte_order_mark, static_cast<std::size_t>(scan.bom_matched));
            scan.bom_matched = -1;
            feed(scan, matched);
        }
    }
    if (block.empty())
        return;
    // A CR at a block's end waits for the next block: before a LF it ends a line.
    if (scan.held_cr) {
        scan.held_cr = false;
        if (block[0] != '\n')
            feed(scan, "\r");
    }
    if (block.back() == '\r') {
        scan.held_cr = true;
        block.remove_suffix(1);
    }
    feed(scan, block);
}

void ini_scan_end(ini_scan& scan)
{
    if (scan.bom_matched > 0 && scan.bom_matched < 3)
        feed(scan, std::string_view(byte_order_mark, static_cast<std::size_t>(scan.bom_matched)));
    scan.bom_matched = -1;
    scan.held_cr = false; // the last line's CR ends it too
    end_of_line(scan);
}

bool ini_scan_lookup(const ini_scan& scan, std::string_view key,
                     std::optional<std::string>& value)
{
    auto found = scan.values.find(key);
    if (found != scan.values.end()) {
        value = found->second;
        return true;
    }
    value.reset();
    return scan.complete || key == scan.wanted;
}
