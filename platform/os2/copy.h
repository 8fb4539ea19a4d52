// Copying a file over another.
#pragma once

#include "platform/os2/os2.h"

#include <string_view>

inline constexpr unsigned long DCPY_EXISTING = 1;

// Copies `source` over `target` (both fully qualified, '\' separators).
APIRET DosCopy(std::string_view source, std::string_view target, unsigned long option);
