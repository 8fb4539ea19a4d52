#include "platform/text/profile_text.h"

// `text` without the blanks (space, tab) at its ends.
static std::string_view trim_blanks(std::string_view text)
{
    std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::optional<std::string> ini_value(std::string_view text, std::string_view application,
                                     std::string_view key)
{
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    std::optional<std::string> value;
    bool inside = false;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = trim_blanks(line);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            std::size_t close = line.find(']');
            inside = close != std::string_view::npos &&
                     trim_blanks(line.substr(1, close - 1)) == application;
            continue;
        }
        std::size_t equals = line.find('=');
        if (!inside || equals == std::string_view::npos ||
            trim_blanks(line.substr(0, equals)) != key)
            continue;
        std::string_view found = line.substr(equals + 1);
        value.emplace(trim_blanks(found.substr(0, found.find('\0'))));
    }
    return value;
}
