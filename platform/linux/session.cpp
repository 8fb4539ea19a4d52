// DosStartSession on Linux: a program detached in a session of its own.
#include "platform/os2/session.h"

#include "platform/linux/os2_error.h"
#include "platform/linux/start.h"
#include "platform/runtime/process_state.h"
#include "platform/text/command_line.h"

#include <new>
#include <optional>
#include <string>
#include <vector>

// How long a start of a child session waits for its program to end: a program that fails
// at once is seen failing, one that runs on is left running.
static constexpr long child_session_wait_ms = 1000;

APIRET DosStartSession(const STARTDATA* data, unsigned long* session_id,
                       unsigned long* process_id)
try {
    if (!data || !data->PgmName)
        return ERROR_INVALID_PARAMETER;
    // Callers hand over the full name the platform gave (the opener its browser's, so the
    // file it checked is the file that starts) or a name to find on PATH: taken as it is,
    // never formed again, which would take a '\' a link put in it for a separator.
    std::optional<std::string> program = find_host_program(data->PgmName, true);
    if (!program)
        return ERROR_FILE_NOT_FOUND;
    std::vector<std::string> words = split_command_line(data->PgmInputs ? data->PgmInputs : "");
    std::vector<char*> argv;
    std::string name = data->PgmName;
    argv.push_back(name.data());
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    long wait_ms = data->Related == SSF_RELATED_CHILD ? child_session_wait_ms : 0;

    // Nothing of the caller's but the environment and the current directory goes along:
    // no handle it holds (a pipe it reads, a lock), no signal it ignores, no terminal. The
    // session's output goes to the null device, so that a caller that reads this program's
    // output is not held open by the session.
    long child;
    std::optional<int> ended;
    int error = start_program(program->c_str(), argv.data(), start_detached | start_null_handles,
                              -1, wait_ms, child, ended);
    if (error != 0)
        return os2_error(error);
    // A program that ended at once gives its status: its exit status, or 128 and the signal
    // that ended it.
    if (ended) {
        if (int sig = ending_signal_of(*ended))
            return 128 + static_cast<APIRET>(sig);
        return static_cast<APIRET>(exit_status_of(*ended));
    }
    if (session_id)
        *session_id = 1;
    if (process_id)
        *process_id = 0;
    return NO_ERROR;
} catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
}
