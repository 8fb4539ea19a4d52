// The URL forms an argument of browsedoc may take: a file: URL of this host, a web link.
#include "opener/browsedoc.h"

#include "platform/text/names.h"

// The value of the hexadecimal digit `c`, or -1 when it is none.
static int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(ascii_upper(static_cast<unsigned char>(c)));
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// True when `text` begins with `scheme` (lower case, with its ':'), in any case.
static bool has_scheme(std::string_view text, std::string_view scheme)
{
    return text.size() >= scheme.size() && equal_ignoring_case(text.substr(0, scheme.size()), scheme);
}

// `text` with its percent-escapes decoded; nothing for an escape that is malformed, a NUL
// or an escape that stands for one or for a '/'.
static std::optional<std::string> percent_decoded(std::string_view text)
{
    std::string path;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\0')
            return std::nullopt;
        if (text[i] != '%') {
            path += text[i];
            continue;
        }
        int high = i + 2 < text.size() ? hex_digit(text[i + 1]) : -1;
        int low = high >= 0 ? hex_digit(text[i + 2]) : -1;
        if (low < 0)
            return std::nullopt;
        char c = static_cast<char>(high * 16 + low);
        // An escaped NUL would cut the name short, an escaped '/' split it where the URL
        // does not.
        if (c == '\0' || c == '/')
            return std::nullopt;
        path += c;
        i += 2;
    }
    return path;
}

std::optional<std::string> local_file_url_path(std::string_view text)
{
    if (!has_scheme(text, "file:"))
        return std::nullopt;
    text.remove_prefix(5);
    text = text.substr(0, text.find_first_of("?#"));
    if (text.substr(0, 2) == "//") {
        text.remove_prefix(2);
        std::size_t path = text.find('/');
        if (path == std::string_view::npos)
            return std::nullopt;
        std::string_view host = text.substr(0, path);
        if (!host.empty() && !equal_ignoring_case(host, "localhost"))
            return std::nullopt;
        text.remove_prefix(path);
    }
    // A path that opens with two slashes names another host's share.
    if (text.empty() || text[0] != '/' || text.substr(0, 2) == "//")
        return std::nullopt;
    return percent_decoded(text);
}

std::string_view file_url_suffix(std::string_view text)
{
    std::size_t cut = text.find_first_of("?#");
    return cut == std::string_view::npos ? std::string_view() : text.substr(cut);
}

bool is_web_link(std::string_view text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) <= ' ' || c == '\x7f')
            return false;
    std::size_t after = has_scheme(text, "http://") ? 7 : has_scheme(text, "https://") ? 8 : 0;
    if (after == 0)
        return false;
    std::size_t host_end = text.find_first_of("/?#", after);
    return (host_end == std::string_view::npos ? text.size() : host_end) > after;
}

std::string file_url(std::string_view full, std::string_view suffix)
{
    static const char digits[] = "0123456789ABCDEF";
    // The path of a URL with a host part, even an empty one, starts with '/'.
    std::string url = full.substr(0, 1) == "/" ? "file://" : "file:///";
    for (char c : full) {
        unsigned char byte = static_cast<unsigned char>(c);
        bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                     (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' ||
                     c == '~' || c == '/';
        if (plain) {
            url += c;
        } else {
            url += '%';
            url += digits[byte >> 4];
            url += digits[byte & 15];
        }
    }
    url += suffix;
    return url;
}
