// Starting the browser on one document in a new session, in its working directory.
#include "opener/browsedoc.h"

#include "platform/os2/session.h"

#include "platform/text/command_line.h"
#include "platform/runtime/desktop.h"
#include "platform/os2/paths.h"

#include <algorithm>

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
// and directory back; the start's return code. An empty one names no directory to change
// to, so the start is in the caller's, as without one.
static APIRET start_in(const STARTDATA& start, const std::optional<std::string>& workdir)
{
    unsigned long session = 0, process = 0;
    if (!workdir || workdir->empty())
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

// What closes a double quote that `params` leaves open by the command-line rules, so that
// the document after it is an argument of its own: the backslashes at its end doubled (so
// that they stay as they are) and a quote. Nothing when no quote is open.
static std::string closing_quote(std::string_view params)
{
    // Outside a quote, a blank and a word after the parameters are that word.
    std::vector<std::string> words = split_command_line(std::string(params) + " x");
    if (!words.empty() && words.back() == "x")
        return "";
    std::size_t kept = params.find_last_not_of('\\');
    std::size_t backslashes = params.size() - (kept == std::string_view::npos ? 0 : kept + 1);
    return std::string(backslashes, '\\') + '"';
}

APIRET launch_browser(const BrowserSettings& settings, const char* path, bool as_url)
{
    STARTDATA start {};
    start.Length = 60;

    std::string doc_path = path ? path : "";

    std::string exe = settings.exe.value_or("");
    // A URL's separators are its own.
    if (!as_url && equal_ignoring_case(file_name_part(exe), "EXPLORE.EXE"))
        std::replace(doc_path.begin(), doc_path.end(), '/', '\\');
    else if (!as_url)
        slashify(doc_path);

    if (!settings.exe) {
        // No browser configured: the desktop's choices, in order, until one starts.
        APIRET rc = ERROR_FILE_NOT_FOUND;
        for (const desktop_start& choice : desktop_browser_starts(doc_path)) {
            start.PgmName = choice.program.c_str();
            start.PgmInputs = choice.inputs.c_str();
            // The desktop's opener ends soon: a quick failure of its own is a failure.
            start.Related = choice.opener ? SSF_RELATED_CHILD : 0;
            if (choice.opener)
                mark_waiting_for_opener();
            if ((rc = start_in(start, settings.workdir)) == NO_ERROR)
                break;
        }
        return rc;
    }

    std::string command_text = settings.params.value_or("");
    if (path) {
        command_text += closing_quote(command_text);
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
