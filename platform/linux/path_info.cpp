// Full names on Linux.
#include "platform/os2/path_info.h"

#include "platform/linux/host_paths.h"

#include <string>

// Answers the full-name level alone, through host_full_name with the last component's link
// unresolved; `length` counts the NUL, and `buffer` changes only on success.
APIRET DosQueryPathInfo(std::string_view name, unsigned long level, std::string& buffer,
                        unsigned long length)
{
    if (level != FIL_QUERYFULLNAME)
        return ERROR_INVALID_PARAMETER;
    if (length == 0)
        return ERROR_BUFFER_OVERFLOW;
    std::string full;
    APIRET rc = host_full_name(name, false, length, full);
    if (rc == NO_ERROR)
        buffer = std::move(full);
    return rc;
}
