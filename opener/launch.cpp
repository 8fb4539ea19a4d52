// Starting the browser on one document in a new session, in its working directory.
#include "opener/browsedoc.h"

#include "platform/command_line.h"
#include "platform/runtime.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

int ascii_upper(int c)
{
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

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

// `text` as it must stand on a command line to come back as this one argument.
static std::string as_argument(const std::string& text)
{
    bool plain = !text.empty() && text.find_first_of(" \t\"") == std::string::npos;
    return plain ? text : quote_argument(text);
}

// With no browser configured: the first entry of BROWSER, its "%s" replaced by the
// document (or the document appended), else the desktop's opener.
static void choose_fallback(const std::string& doc_path, std::string& program,
                            std::string& command_text)
{
    std::vector<std::string> words;
    if (const char* browser = std::getenv("BROWSER"); browser && *browser) {
        std::string list = browser;
        words = split_command_line(list.substr(0, list.find(':')));
    }
    if (words.empty())
        words = {"xdg-open"};
    program = words[0];
    bool placed = false;
    command_text.clear();
    for (std::size_t i = 1; i < words.size(); ++i) {
        std::string word = words[i];
        for (std::size_t at; (at = word.find("%s")) != std::string::npos; placed = true)
            word.replace(at, 2, doc_path);
        command_text += (command_text.empty() ? "" : " ") + as_argument(word);
    }
    if (!placed && !doc_path.empty())
        command_text += (command_text.empty() ? "" : " ") + as_argument(doc_path);
}

APIRET launch_browser(const BrowserSettings& settings, const char* path)
{
    STARTDATA start {};
    start.Length = 60;

    // By its full name the document is still found from the browser's working directory.
    std::string doc_path = path ? path : "";
    std::string full;
    if (path && DosQueryPathInfo(path, FIL_QUERYFULLNAME, full, 260) == NO_ERROR)
        doc_path = full;

    std::string exe = settings.exe.value_or("");
    if (equal_ignoring_case(file_name_part(exe), "EXPLORE.EXE"))
        std::replace(doc_path.begin(), doc_path.end(), '/', '\\');
    else
        slashify(doc_path);

    std::string command_text = settings.params.value_or("");
    if (path) {
        if (!command_text.empty())
            command_text += ' ';
        // Quoted by the command-line rules whenever blanks or quotes would split it, so
        // the browser gets the document as exactly one argument.
        command_text += as_argument(doc_path);
    }
    if (!settings.exe)
        choose_fallback(doc_path, exe, command_text);

    start.PgmName = exe.c_str();
    start.PgmInputs = command_text.c_str();
    unsigned long session = 0, process = 0;
    if (!settings.workdir)
        return DosStartSession(&start, &session, &process);

    const std::string& workdir = *settings.workdir;
    int old_drive = current_drive();
    if (workdir.size() >= 2 && ascii_upper(workdir[0]) >= 'A' && ascii_upper(workdir[0]) <= 'Z' &&
        workdir[1] == ':')
        set_current_drive(ascii_upper(workdir[0]) - 64);
    std::string saved = current_directory().value_or("");
    change_directory(workdir);
    APIRET rc = DosStartSession(&start, &session, &process);
    change_directory(saved);
    set_current_drive(old_drive);
    return rc;
}
