// Full names on this host, for the host layer's own services. Internal to the host layer.
#pragma once

#include <string>
#include <string_view>

// The full name of `name` from the current directory, as resolve_full_name forms it, at
// most `limit` bytes with the NUL, into `result`. 0, or a negative full_name_ value, or
// full_name_no_directory when a relative name meets a current directory that is gone.
long host_full_name(std::string_view name, bool follow_last, unsigned long limit,
                    std::string& result);

inline constexpr long full_name_no_directory = -4;
