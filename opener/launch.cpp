// Starting the browser on one document in a new session, in its working directory.
#include "opener/browsedoc.h"

#include "platform/text/command_line.h"
#include "platform/runtime/desktop.h"
#include "platform/os2/paths.h"

#include <algorithm>

// This host holds a document's full name to no length: one cut to fit would name another
// file, or none, from the browser's working directory.
static constexpr unsigned long any_length = ~0UL;

int current_drive()
{
    return current_drive_letter() - 64;
}

int set_current_drive(int number)
{
    if (number < 1 || number > 26)
        return -1;
    const char drive[] = {static_cast<char>(64 + number), ':', '\0'};
    return change_drive(drive);
}

// Starts the session `start` in `workdir` when one is given, then puts the caller's drive
// and directory back; the start's return code.
static APIRET start_in(const STARTDATA& start, const std::optional<std::string>& workdir)
{
    unsigned long session = 0, process = 0;
    if (!workdir)
        return DosStartSession(&start, &session, &process);
    int old_drive = current_drive();
    if (workdir->size() >= 2 && ascii_upper((*workdir)[0]) >= 'A' &&
        ascii_upper((*workdir)[0]) <= 'Z' && (*workdir)[1] == ':')
        set_current_drive(ascii_upper((*workdir)[0]) - 64);
    std::string saved = current_directory().value_or("");
    change_directory(*workdir);
    APIRET rc = DosStartSession(&start, &session, &process);
    change_directory(saved);
    set_current_drive(old_drive);
    return rc;
}

APIRET launch_browser(const BrowserSettings& settings, const char* path)
{
    STARTDATA start {};
    start.Length = 60;

    // By its full name the document is still found from the browser's working directory;
    // a document without one here is refused rather than handed over as another name.
    std::string doc_path;
    if (path) {
        APIRET rc = DosQueryPathInfo(path, FIL_QUERYFULLNAME, doc_path, any_length);
        if (rc != NO_ERROR)
            return rc;
    }

    std::string exe = settings.exe.value_or("");
    if (equal_ignoring_case(file_name_part(exe), "EXPLORE.EXE"))
        std::replace(doc_path.begin(), doc_path.end(), '/', '\\');
    else
        slashify(doc_path);

    if (!settings.exe) {
        // No browser configured: the desktop's choices, in order, until one starts.
        APIRET rc = ERROR_FILE_NOT_FOUND;
        for (const desktop_start& choice : desktop_browser_starts(doc_path)) {
            start.PgmName = choice.program.c_str();
            start.PgmInputs = choice.inputs.c_str();
            if ((rc = start_in(start, settings.workdir)) == NO_ERROR)
                break;
        }
        return rc;
    }

    std::string command_text = settings.params.value_or("");
    if (path) {
        if (!command_text.empty())
            command_text += ' ';
        // Quoted by the command-line rules whenever blanks or quotes would split it, so
        // the browser gets the document as exactly one argument.
        command_text += as_argument(doc_path);
    }
    start.PgmName = exe.c_str();
    start.PgmInputs = command_text.c_str();
    return start_in(start, settings.workdir);
}
