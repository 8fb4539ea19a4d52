// An OS/2 model of the platform seam, linked in place of the host layer: drives A: to Z:,
// a current directory per drive, backslash full names, an in-memory profile, a set of
// existing files (some whose check fails, some reached through the process's own
// entries), and recorded session starts.
#pragma once

#include "platform/os2/os2.h"
#include "platform/os2/paths.h"

#include <string>
#include <vector>

namespace os2_model {

// A session start as the model saw it.
struct session_start {
    std::string program;
    std::string inputs;
    char drive;            // current drive at the start
    std::string directory; // that drive's current directory, full name
    unsigned short related; // STARTDATA.Related: SSF_RELATED_CHILD for a short wait
};

// Back to a fresh machine: C: current, every drive at its root, no files, no profile.
void reset();

// Makes `full` ("E:\web") the current directory of its drive and that drive current.
void set_current(std::string_view full);

// The current directory of drive `letter`, full name.
std::string directory_of_drive(char letter);

// Puts an object of `kind` at `full` for the status queries.
void add_file(std::string_view full, file_kind kind);

// Makes every status query of `full` fail with `rc` (as a descriptor limit would).
void add_failing_file(std::string_view full, APIRET rc);

// Puts at `full` an entry of the process's own (as /dev/stdin is) that leads to a regular
// file whose own full name is `own` (empty: a file without a name).
void add_own_entry(std::string_view full, std::string_view own);

// Sets `key` of `application` in the user profile.
void set_profile(std::string_view application, std::string_view key, std::string_view value);

// Process type and code page the next queries report.
void set_process_type(unsigned long type);
void set_code_page(unsigned long page);

// Return code of the next session starts, and the starts seen so far.
void set_start_result(APIRET rc);
const std::vector<session_start>& session_starts();

} // namespace os2_model
