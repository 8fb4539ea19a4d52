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
