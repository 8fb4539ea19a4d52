// Names on this host, for the host layer's own services. Internal to the host layer.
#pragma once

#include "platform/os2/os2.h"

#include <optional>
#include <string>
#include <string_view>

// The full name of `name` from the current directory, as resolve_full_name forms it, at
// most `limit` bytes with the NUL, into `result`: NO_ERROR, or the OS/2 error number for
// an empty name, a result that does not fit, a walk that can't go on or no memory.
APIRET host_full_name(std::string_view name, bool follow_last, unsigned long limit,
                      std::string& result);

// The process's current directory, or nothing when it is gone.
std::optional<std::string> working_directory();
