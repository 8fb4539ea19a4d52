// The OS/2 error number for an errno value, for the host's services. Internal to the host
// layer.
#pragma once

#include "platform/os2/os2.h"

// The OS/2 error number that stands for errno value `error`.
APIRET os2_error(int error);

// For errno value `error` from opening a name: one that is missing, or whose directory
// part is no directory, is a file not found.
APIRET os2_open_error(int error);

// For errno value `error` from making a file in a directory: a missing one is a path not
// found.
APIRET os2_create_error(int error);

// For a result `result` of resolve_full_name below 0 (a full_name_ value).
APIRET os2_full_name_error(long result);
