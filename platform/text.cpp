// Name helpers that are the same on every platform.
#include "platform/runtime.h"

#include <algorithm>

void slashify(std::string& text)
{
    std::replace(text.begin(), text.end(), '\\', '/');
}

std::string_view file_name_part(std::string_view path)
{
    std::size_t cut = path.find_last_of("/\\:");
    // A path ending in a separator gives an empty name: "a/b/" is cut at 3, leaving substr(4).
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

static char fold_ascii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    // Sizes are compared first, since std::equal reads as many characters of `b` as `a` has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char x, char y) { return fold_ascii(x) == fold_ascii(y); });
}
