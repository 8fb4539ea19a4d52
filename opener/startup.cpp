// Entry of browsedoc: the message channel, the locale, the settings, the argument.
#include "opener/browsedoc.h"

#include "platform/os2/paths.h"
#include "platform/runtime/files.h"

#include <clocale>
#include <cstdarg>
#include <cstdlib>

std::FILE* error_stream = nullptr;
std::string locale_name;

// Writes a message to `error_stream`; without a stream behind it the message is dropped.
[[gnu::format(printf, 1, 2)]] static void report(const char* format, ...)
{
    if (!error_stream)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(error_stream, format, args);
    va_end(args);
    std::fflush(error_stream);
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

int main(int argc, char* argv[])
{
    TIB* tib = nullptr;
    PIB* pib = nullptr;
    DosGetInfoBlocks(&tib, &pib);
    error_stream = pib && pib->pib_ultype == PT_PM ? open_null_device() : stderr;

    set_locale_from_environment();

    BrowserSettings settings;
    if (load_browser_settings(settings) != 0)
        report("browsedoc: no default browser.\n");

    if (argc < 2 || !argv[1]) {
        report("usage: browsedoc [pathname]\n");
        free_browser_settings(settings);
        return 0;
    }
    if (path_kind(argv[1]) == file_kind::regular) {
        APIRET rc = launch_browser(settings, argv[1]);
        free_browser_settings(settings);
        return static_cast<int>(rc);
    }
    report("browsedoc: file \"%s\" not found.\n", argv[1]);
    return -1;
}
