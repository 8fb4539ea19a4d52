// Names on this host, for the host layer's own services. Internal to the host layer.
#pragma once

#include "platform/os2/os2.h"

#include <optional>
#include <string>
#include <string_view>

// The full name of `name` from the current directory, as resolve_full_name forms it, at
// most `limit` bytes with the NUL, into `result`: NO_ERROR, or the OS/2 error number for
// an empty name, a component longer than the host allows, a result that does not fit, a
// walk that can't go on or no memory.
APIRET host_full_name(std::string_view name, bool follow_last, unsigned long limit,
                      std::string& result);

// The name on this host of `name` as a user, a profile or a stored path gives it: as it is
// when it holds no '\'; else its full name (the last part kept as named), where a '\'
// separates unless it belongs to an existing name, as DosQueryPathInfo takes it. So a check
// and a use of one name, each through here, reach the same file.
std::string host_name(std::string_view name);

// The process's current directory, or nothing when it is gone.
std::optional<std::string> working_directory();

// The name in /proc by which the open handle `fd` opens its file again.
std::string handle_name(int fd);

// The directory that holds the entry `name`: what comes before its last '/' ("/" for an
// entry of the root, "." for a name without '/').
std::string directory_of(std::string_view name);

// The last component of `name`: what follows its last '/'.
std::string last_component(std::string_view name);
