// Entry of browsedoc: the message channel, the locale, the settings, the argument.
#include "opener/browsedoc.h"

#include "platform/os2/module.h"
#include "platform/os2/path_info.h"
#include "platform/os2/code_page.h"

#include "platform/os2/paths.h"
#include "platform/runtime/desktop.h"
#include "platform/runtime/io.h"
#include "platform/runtime/null_device.h"
#include "platform/runtime/report.h"
#include "platform/runtime/process_state.h"

#include <clocale>
#include <cstdlib>
#include <new>

std::FILE* error_stream = nullptr;
std::string locale_name;

// True once "no default browser." has been said in this run: it is said once.
static bool said_no_browser = false;

// Says that there is no default browser, once.
static void report_no_browser()
{
    if (!said_no_browser)
        report("no default browser.");
    said_no_browser = true;
}

void set_locale_from_environment()
{
    const char* value = nullptr;
    for (const char* name : {"LC_ALL", "LOCALE", "LANG"})
        if ((value = std::getenv(name)))
            break;
    std::string text = std::string(value ? value : "").substr(0, 63);
    if (!text.empty() && text.find('.') == std::string::npos) {
        unsigned long code_page = 850; // when the query fails
        unsigned long pages[1] = {0}, length = 0;
        if (DosQueryCp(sizeof pages, pages, &length) == NO_ERROR && length >= sizeof pages[0])
            code_page = pages[0];
        locale_name = (text + ".IBM-" + std::to_string(code_page)).substr(0, 127);
    } else {
        locale_name = text;
    }
    std::setlocale(LC_ALL, locale_name.c_str());
}

// Checks `name` as the document: NO_ERROR with, in `handed`, its full name as it means that
// file to the browser; else ERROR_FILE_NOT_FOUND where it is no document to open, or the
// failed check's error number. `regular` tells whether `name` names an existing regular
// file, handed over or not.
static APIRET check_document(std::string_view name, std::string& handed, bool& regular)
{
    // The full name is formed once; the check and the name handed over are that one result.
    std::string full;
    APIRET formed = DosQueryPathInfo(name, FIL_QUERYFULLNAME, full, any_length);
    std::string_view checked = formed == NO_ERROR ? std::string_view(full) : name;
    std::string shared;
    APIRET failure = NO_ERROR;
    std::optional<file_kind> kind = path_kind_for_others(checked, shared, failure);
    // A name ending in a separator, "." or ".." stands for a directory, though its full
    // name, which resolves that ending, may be a file's.
    regular = kind == file_kind::regular && !names_a_directory(name, checked);
    if (!kind)
        return failure;
    // A file without a name that means it to the browser (the standard input, a pipe's
    // end) can't be handed over.
    if (!regular || shared.empty())
        return ERROR_FILE_NOT_FOUND;
    // One without a full name here is not handed over, with the reason's number.
    if (formed != NO_ERROR)
        return formed;
    handed = std::move(shared);
    return NO_ERROR;
}

// Finds the document `argument` stands for: NO_ERROR with, in `handed`, what the browser
// gets and, in `as_url`, whether that is a URL; else as check_document. The name as given
// comes first: where it names no existing regular file, for whatever reason, an argument
// that is a URL (a web link, a file: URL of this host) is taken as one, and its own result
// counts.
static APIRET find_document(std::string_view argument, std::string& handed, bool& as_url)
{
    bool regular = false;
    APIRET rc = check_document(argument, handed, regular);
    if (rc == NO_ERROR || regular)
        return rc;
    if (is_web_link(argument)) {
        handed = argument;
        as_url = true;
        return NO_ERROR;
    }
    std::optional<std::string> path = local_file_url_path(argument);
    if (!path)
        return rc;
    rc = check_document(*path, handed, regular);
    // Where the URL points into the page, the browser gets the page's own URL with that
    // place; else the page's full name.
    std::string_view suffix = file_url_suffix(argument);
    if (rc == NO_ERROR && !suffix.empty()) {
        slashify(handed);
        handed = file_url(handed, suffix);
        as_url = true;
    }
    return rc;
}

// The settings, the argument and the launch; the exit status.
static int open_document(int argc, char* argv[])
{
    set_locale_from_environment();

    BrowserSettings settings;
    if (load_browser_settings(settings) != 0)
        report_no_browser();

    if (argc < 2 || !argv[1]) {
        if (error_stream)
            write_line(error_stream, "usage: browsedoc [pathname]\n");
        return 0;
    }
    // The file checked is the very name handed over.
    std::string handed;
    bool as_url = false;
    APIRET rc = find_document(argv[1], handed, as_url);
    if (rc == ERROR_FILE_NOT_FOUND) {
        report("file \"", argv[1], "\" not found.");
        return -1;
    }
    if (rc != NO_ERROR)
        return static_cast<int>(rc);
    // A browser that leads back here, under whatever name, must not start it without end.
    int depth = open_chain_depth();
    if (depth >= open_chain_limit) {
        report("the browser leads back to browsedoc.");
        return -1;
    }
    set_open_chain_depth(depth + 1);
    return static_cast<int>(launch_browser(settings, handed.c_str(), as_url));
}

int main(int argc, char* argv[])
{
    take_standard_handles();
    said_no_browser = false;
    TIB* tib = nullptr;
    PIB* pib = nullptr;
    DosGetInfoBlocks(&tib, &pib);
    error_stream = pib && pib->pib_ultype == PT_PM ? open_null_device() : stderr;
    set_reporting(error_stream, "browsedoc");
    try {
        return open_document(argc, argv);
    } catch (const std::bad_alloc&) {
        // Memory ran out: nothing could start.
        report_no_browser();
        return static_cast<int>(ERROR_NOT_ENOUGH_MEMORY);
    }
}
