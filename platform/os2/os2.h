// The OS/2 services the programs call, as one seam: the host layer
// (platform/linux/os2.cpp) serves them on Linux, the tests link an OS/2 model instead.
#pragma once

#include <string>
#include <string_view>

using APIRET = unsigned long;
using HINI = long;

inline constexpr HINI HINI_USERPROFILE = -1;
inline constexpr unsigned long FIL_QUERYFULLNAME = 5;
inline constexpr unsigned long DCPY_EXISTING = 1;
inline constexpr unsigned long PT_PM = 3;
// STARTDATA.Related for a session that is the caller's child, not an independent one.
inline constexpr unsigned short SSF_RELATED_CHILD = 1;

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

// Thread information block; nothing of it is read.
struct TIB {
    unsigned long tib_ordinal;
};

// Process information block: the fields the programs read.
struct PIB {
    unsigned long pib_ulpid;
    unsigned long pib_ulppid;
    unsigned long pib_hmte;   // handle of the running executable
    unsigned long pib_ultype; // process type, PT_PM for a desktop program
};

// Session start request; all zero but Length, PgmName and PgmInputs.
struct STARTDATA {
    unsigned short Length;
    unsigned short Related; // SSF_RELATED_CHILD: the start learns a quick end
    unsigned short FgBg;
    unsigned short TraceOpt;
    const char* PgmTitle;
    const char* PgmName;   // program to start
    const char* PgmInputs; // its command-line text
    const char* TermQ;
    const char* Environment;
    unsigned short InheritOpt;
    unsigned short SessionType;
};

// Process and thread information of the running program.
APIRET DosGetInfoBlocks(TIB** tib, PIB** pib);

// Full name of module `hmte` into `name`; fails when it needs `length` bytes or more.
APIRET DosQueryModuleName(unsigned long hmte, unsigned long length, std::string& name);

// Fully qualified name of `name` (need not exist) into `buffer`, at most `length` - 1 bytes.
APIRET DosQueryPathInfo(std::string_view name, unsigned long level, std::string& buffer,
                        unsigned long length);

// Copies `source` over `target` (both fully qualified, '\' separators).
APIRET DosCopy(std::string_view source, std::string_view target, unsigned long option);

// The current code page in code_pages[0]; `size` is the array's size in bytes.
APIRET DosQueryCp(unsigned long size, unsigned long* code_pages, unsigned long* size_out);

// Starts a program in a new independent session and returns at once: 0, or the OS/2 error
// of a start that failed. A child session (Related SSF_RELATED_CHILD) is waited for a
// short while: a program that ends in it gives its status (128 and the signal when one
// ended it), one that runs on is left running and gives 0.
APIRET DosStartSession(const STARTDATA* data, unsigned long* session_id,
                       unsigned long* process_id);

// Value of `key` in `application` into `buffer` (cut to `length` bytes with the NUL);
// returns the bytes placed, the NUL included.
unsigned long PrfQueryProfileString(HINI profile, std::string_view application,
                                    std::string_view key, std::string_view default_text,
                                    std::string& buffer, unsigned long length);
