// Any document name, with any bytes a file name may hold, reaches the browser as exactly
// that one argument; and any text the quoting makes comes back whole from the splitter.
#include "opener/browsedoc.h"
#include "platform/text/command_line.h"
#include "tests/os2_model.h"
#include "tests/fuzz/fuzz_check.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> words = split_command_line("first " + quote_argument(text) + " last");
    CHECK(words.size() == 3 && words[1] == text && words[0] == "first" && words[2] == "last");
    if (text.find('\0') != std::string::npos || text.empty())
        return 0;

    for (const char* exe : {"C:\\WEB\\WEB.EXE", "D:\\WEB\\explore.exe"}) {
        for (const char* params : {"", "-new --flag=\"a b\""}) {
            os2_model::reset();
            BrowserSettings settings{exe, params, std::nullopt};
            APIRET rc = launch_browser(settings, text.c_str());
            // The document goes by its full name, of any length; without one, nothing starts.
            std::string doc;
            if (DosQueryPathInfo(text, FIL_QUERYFULLNAME, doc, ~0UL) != NO_ERROR) {
                CHECK(rc != NO_ERROR && os2_model::session_starts().empty());
                continue;
            }
            bool explore = std::string_view(exe).ends_with("explore.exe");
            for (char& c : doc)
                if (c == (explore ? '/' : '\\'))
                    c = explore ? '\\' : '/';
            std::vector<std::string> got =
                split_command_line(os2_model::session_starts().at(0).inputs);
            std::size_t param_words = *params ? 2 : 0;
            CHECK(got.size() == param_words + 1 && got.back() == doc);
        }
    }
    return 0;
}
