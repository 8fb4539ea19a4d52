// errno values as OS/2 error numbers.
#include "platform/linux/os2_error.h"

#include "platform/linux/full_name.h"

#include <cerrno>

// Turns errno values and full-name results into OS/2 error numbers. The open and create forms
// settle the values whose meaning depends on the call, then leave the rest to the general table,
// where an unlisted value becomes ERROR_GEN_FAILURE.
APIRET os2_error(int error)
{
    switch (error) {
    case 0: return NO_ERROR;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ELOOP: return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    default: return ERROR_GEN_FAILURE;
    }
}

APIRET os2_open_error(int error)
{
    // ENOTDIR must be caught here, since the table would make it ERROR_PATH_NOT_FOUND.
    return error == ENOENT || error == ENOTDIR ? ERROR_FILE_NOT_FOUND : os2_error(error);
}

APIRET os2_create_error(int error)
{
    // Only ENOENT differs from the table, which already gives ENOTDIR as a path not found.
    return error == ENOENT ? ERROR_PATH_NOT_FOUND : os2_error(error);
}

APIRET os2_full_name_error(long result)
{
    switch (result) {
    case full_name_empty: return ERROR_INVALID_NAME;
    case full_name_component_too_long: return ERROR_FILENAME_EXCED_RANGE;
    case full_name_too_long: return ERROR_BUFFER_OVERFLOW;
    default: return ERROR_PATH_NOT_FOUND;
    }
}
