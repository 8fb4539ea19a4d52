// The line-end rules in their plainest form, which the fast code is held to.
#pragma once

#include <string>

// `in` with each CR that stands right before an LF dropped.
inline std::string plain_fold(const std::string& in)
{
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i)
        if (!(in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n'))
            out += in[i];
    return out;
}

// `in` as a text-mode stream sends it: each LF as CR LF.
inline std::string text_mode(const std::string& in)
{
    std::string out;
    for (char c : in) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}
