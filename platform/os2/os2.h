// What the OS/2 services of the seam share: their result type, the limits on names and
// the error numbers. Each service has a header of its own beside this one; the host layer
// (platform/linux) serves them on Linux, the tests link an OS/2 model instead.
#pragma once

using APIRET = unsigned long;

// Limits on names, with their NUL, as the platform serving the seam has them: OS/2's in the
// model (260; a component 255 and its NUL), this host's on Linux (4096; a component 255
// and its NUL). The programs size names by these, never by numbers of their own.
extern const unsigned long CCHMAXPATH;     // a fully qualified name
extern const unsigned long CCHMAXPATHCOMP; // one component of a name
// The length the programs give DosQueryModuleName; the module name stays below it (OS/2:
// 291, for a 292-byte buffer).
extern const unsigned long module_name_length;

// OS/2 error numbers the host layer and the model give back.
inline constexpr APIRET NO_ERROR = 0;
inline constexpr APIRET ERROR_FILE_NOT_FOUND = 2;
inline constexpr APIRET ERROR_PATH_NOT_FOUND = 3;
inline constexpr APIRET ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr APIRET ERROR_ACCESS_DENIED = 5;
inline constexpr APIRET ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr APIRET ERROR_NOT_SAME_DEVICE = 17;
inline constexpr APIRET ERROR_WRITE_PROTECT = 19;
inline constexpr APIRET ERROR_GEN_FAILURE = 31;
inline constexpr APIRET ERROR_SHARING_VIOLATION = 32;
inline constexpr APIRET ERROR_INVALID_PARAMETER = 87;
inline constexpr APIRET ERROR_BUFFER_OVERFLOW = 111;
inline constexpr APIRET ERROR_DISK_FULL = 112;
inline constexpr APIRET ERROR_INVALID_NAME = 123;
inline constexpr APIRET ERROR_BAD_EXE_FORMAT = 193;
inline constexpr APIRET ERROR_FILENAME_EXCED_RANGE = 206;

