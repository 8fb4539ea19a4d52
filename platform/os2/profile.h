// The user profile.
#pragma once

#include "platform/os2/os2.h"

#include <string>
#include <string_view>

using HINI = long;

inline constexpr HINI HINI_USERPROFILE = -1;

// Value of `key` in `application` into `buffer` (cut to `length` bytes with the NUL);
// returns the bytes placed, the NUL included. The host reads its profile file once per
// process, at the first query, keeping the keys of that query's application, each cut to
// that query's length; every later query is answered from that reading.
unsigned long PrfQueryProfileString(HINI profile, std::string_view application,
                                    std::string_view key, std::string_view default_text,
                                    std::string& buffer, unsigned long length);
