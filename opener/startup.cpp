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

// This host holds a document's full name to no length: one cut to fit would name another
// file, or none, from the browser's working directory.
static constexpr unsigned long any_length = ~0UL;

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
    // The document's full name is formed once: the file checked is the very name handed
    // over. One without a full name here is not handed over, with the reason's number.
    std::string full;
    APIRET rc = DosQueryPathInfo(argv[1], FIL_QUERYFULLNAME, full, any_length);
    // A name ending in a separator, "." or ".." stands for a directory, though its full
    // name, which resolves that ending, may be a file's.
    if (names_a_directory(argv[1]) ||
        path_kind(rc == NO_ERROR ? std::string_view(full) : argv[1]) != file_kind::regular) {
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
    return static_cast<int>(launch_browser(settings, full.c_str()));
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
