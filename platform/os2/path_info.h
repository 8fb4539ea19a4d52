// Fully qualified names.
#pragma once

#include "platform/os2/os2.h"

#include <string>
#include <string_view>

inline constexpr unsigned long FIL_QUERYFULLNAME = 5;

// Fully qualified name of `name` (need not exist) into `buffer`, at most `length` - 1 bytes.
APIRET DosQueryPathInfo(std::string_view name, unsigned long level, std::string& buffer,
                        unsigned long length);
