// The OS/2 error number for an errno value, for the host's services. Internal to the host
// layer.
#pragma once

#include "platform/os2/os2.h"

// The OS/2 error number that stands for errno value `error`.
APIRET os2_error(int error);
