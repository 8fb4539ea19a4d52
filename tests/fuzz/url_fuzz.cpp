// Any text: a file: URL of this host gives an absolute path without a NUL, a web link holds
// no control byte or blank, and the file: URL made of any absolute name leads back to that
// very name, its place in the page kept apart.
#include "opener/browsedoc.h"
#include "tests/fuzz/fuzz_check.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    if (std::optional<std::string> path = local_file_url_path(text))
        CHECK(!path->empty() && (*path)[0] == '/' && path->find('\0') == std::string::npos);
    if (is_web_link(text))
        for (char c : text)
            CHECK(static_cast<unsigned char>(c) > ' ' && c != '\x7f');

    std::string url = file_url(text, "");
    for (char c : url.substr(7))
        CHECK((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              std::string_view("-._~/%").find(c) != std::string_view::npos);
    CHECK(file_url_suffix(file_url(text, "#f")) == "#f");
    // An absolute name, not another host's share, comes back whole.
    if (text.starts_with('/') && !text.starts_with("//") &&
        text.find('\0') == std::string::npos)
        CHECK(local_file_url_path(url) == text);
    return 0;
}
