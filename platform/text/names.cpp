// Name helpers that are the same on every platform.
#include "platform/text/names.h"

#include <algorithm>

void backslashes_to_slashes(std::string& text)
{
    std::replace(text.begin(), text.end(), '\\', '/');
}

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

// Appends `c` to `shown` as a \xHH escape.
static void append_escaped(std::string& shown, unsigned char c)
{
    static const char hex[] = "0123456789abcdef";
    shown += "\\x";
    shown += hex[c >> 4];
    shown += hex[c & 15];
}

std::string visible(std::string_view text)
{
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (c < 0x20 || c == 0x7f) {
            append_escaped(shown, c);
        } else if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {
            append_escaped(shown, c);
            append_escaped(shown, next);
            ++i;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}
