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

// The value of the hexadecimal digit `c`, or -1 when it is none.
static int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(ascii_upper(static_cast<unsigned char>(c)));
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

std::optional<std::string> local_file_url_path(std::string_view text)
{
    if (text.size() < 5 || !equal_ignoring_case(text.substr(0, 5), "file:"))
        return std::nullopt;
    text.remove_prefix(5);
    text = text.substr(0, text.find_first_of("?#"));
    if (text.substr(0, 2) == "//") {
        text.remove_prefix(2);
        std::size_t path = text.find('/');
        if (path == std::string_view::npos)
            return std::nullopt;
        std::string_view host = text.substr(0, path);
        if (!host.empty() && !equal_ignoring_case(host, "localhost"))
            return std::nullopt;
        text.remove_prefix(path);
    }
    // A path that opens with two slashes names another host's share.
    if (text.empty() || text[0] != '/' || text.substr(0, 2) == "//")
        return std::nullopt;
    std::string path;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            path += text[i];
            continue;
        }
        int high = i + 2 < text.size() ? hex_digit(text[i + 1]) : -1;
        int low = high >= 0 ? hex_digit(text[i + 2]) : -1;
        if (low < 0)
            return std::nullopt;
        char c = static_cast<char>(high * 16 + low);
        // An escaped NUL would cut the name short, an escaped '/' split it where the URL
        // does not.
        if (c == '\0' || c == '/')
            return std::nullopt;
        path += c;
        i += 2;
    }
    return path;
}

// Checks `name` as the document: true with, in `handed`, its full name as it means that
// file to the browser. False when it is none: then `rc` is the failed check's error number
// (NO_ERROR where it is simply no document to open), and `absent` tells that nothing is
// there at all.
static bool check_document(std::string_view name, std::string& handed, APIRET& rc,
                           bool& absent)
{
    std::string full;
    APIRET formed = DosQueryPathInfo(name, FIL_QUERYFULLNAME, full, any_length);
    std::string shared;
    APIRET failure = NO_ERROR;
    std::optional<file_kind> kind =
        path_kind_for_others(formed == NO_ERROR ? std::string_view(full) : name, shared, failure);
    absent = !kind && failure == ERROR_FILE_NOT_FOUND;
    rc = kind || absent ? NO_ERROR : failure;
    // A name ending in a separator, "." or ".." stands for a directory, though its full
    // name, which resolves that ending, may be a file's. A file without a name that means
    // it to the browser (the standard input, a pipe's end) can't be handed over.
    if (kind != file_kind::regular || names_a_directory(name) || shared.empty())
        return false;
    // One without a full name here is not handed over, with the reason's number.
    if (formed != NO_ERROR) {
        rc = formed;
        return false;
    }
    handed = std::move(shared);
    return true;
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
    // over. The name as given comes first; only where nothing is there, a file: URL of
    // this host names the document.
    std::string handed;
    APIRET rc = NO_ERROR;
    bool absent = false;
    bool found = check_document(argv[1], handed, rc, absent);
    if (!found && absent)
        if (std::optional<std::string> path = local_file_url_path(argv[1]))
            found = check_document(*path, handed, rc, absent);
    if (!found && rc != NO_ERROR)
        return static_cast<int>(rc);
    if (!found) {
        report("file \"", argv[1], "\" not found.");
        return -1;
    }
    // A browser that leads back here, under whatever name, must not start it without end.
    int depth = open_chain_depth();
    if (depth >= open_chain_limit) {
        report("the browser leads back to browsedoc.");
        return -1;
    }
    set_open_chain_depth(depth + 1);
    return static_cast<int>(launch_browser(settings, handed.c_str()));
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
