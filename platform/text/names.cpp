// Name helpers that are the same on every platform.
#include "platform/text/names.h"

#include <algorithm>

std::string_view file_name_part(std::string_view path)
{
    std::size_t cut = path.find_last_of("/\\:");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

int ascii_upper(int c)
{
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char x, char y) { return ascii_upper(x) == ascii_upper(y); });
}

// The digits of a \xHH escape.
static const char hex[] = "0123456789abcdef";

// Appends `c` to `shown` as a \xHH escape.
static void append_escaped(std::string& shown, unsigned char c)
{
    shown += "\\x";
    shown += hex[c >> 4];
    shown += hex[c & 15];
}

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0.
static std::size_t utf8_length(std::string_view text)
{
    unsigned char lead = static_cast<unsigned char>(text[0]);
    std::size_t length = lead >= 0xf0 && lead <= 0xf4 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 0;
    if (lead >= 0xf5 || length == 0 || text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80)
            return 0;
    return length;
}

// The length of the piece of `text` at `i` that visible() shows as one: a control (C0,
// DEL, a C1 control in its UTF-8 form or as a lone byte), whose bytes are then `escaped`,
// or a character shown as it is.
static std::size_t visible_piece(std::string_view text, std::size_t i, bool& escaped)
{
    unsigned char c = static_cast<unsigned char>(text[i]);
    unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    std::size_t length = c < 0x80 ? 1 : utf8_length(text.substr(i));
    escaped = true;
    if (c < 0x20 || c == 0x7f || (c == 0xc2 && next >= 0x80 && next <= 0x9f))
        return c == 0xc2 ? 2 : 1;
    if (length == 0 && c <= 0x9f)
        return 1;
    escaped = false;
    return length == 0 ? 1 : length;
}

std::string visible(std::string_view text)
{
    std::string shown;
    shown.reserve(text.size());
    bool escaped;
    for (std::size_t i = 0, length; i < text.size(); i += length) {
        length = visible_piece(text, i, escaped);
        for (std::size_t at = i; escaped && at < i + length; ++at)
            append_escaped(shown, static_cast<unsigned char>(text[at]));
        if (!escaped)
            shown.append(text.substr(i, length));
    }
    return shown;
}

std::size_t visible_into(std::string_view text, char* out, std::size_t room)
{
    std::size_t used = 0;
    bool escaped;
    for (std::size_t i = 0, length; i < text.size(); i += length) {
        length = visible_piece(text, i, escaped);
        if (used + (escaped ? 4 * length : length) > room)
            break;
        for (std::size_t at = i; at < i + length; ++at) {
            unsigned char c = static_cast<unsigned char>(text[at]);
            if (escaped) {
                out[used++] = '\\';
                out[used++] = 'x';
                out[used++] = hex[c >> 4];
                c = static_cast<unsigned char>(hex[c & 15]);
            }
            out[used++] = static_cast<char>(c);
        }
    }
    return used;
}
