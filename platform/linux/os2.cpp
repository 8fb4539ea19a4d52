// The OS/2 limits on names on Linux.
#include "platform/os2/os2.h"

#include "platform/linux/full_name.h"

const unsigned long CCHMAXPATH = host_full_name_room;
const unsigned long CCHMAXPATHCOMP = host_component_limit + 1;
// Every name the kernel gives for the running program fits.
const unsigned long module_name_length = host_full_name_room;
