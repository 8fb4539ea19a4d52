// Any document name, with any bytes a file name may hold, after any parameters (quotes left
// open, backslashes at the end), reaches the browser as exactly that one argument, the last;
// and any text the quoting makes comes back whole from the splitter.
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

    // Parameters before the first LF, the document after it.
    std::size_t cut = text.find('\n');
    std::string params = cut == std::string::npos ? "-new --flag=\"a b\"" : text.substr(0, cut);
    std::string document = cut == std::string::npos ? text : text.substr(cut + 1);
    if (document.find('\0') != std::string::npos || document.empty() ||
        params.find('\0') != std::string::npos)
        return 0;

    for (const char* exe : {"C:\\WEB\\WEB.EXE", "D:\\WEB\\explore.exe"}) {
        for (const std::string& given : {std::string(), params}) {
            os2_model::reset();
            BrowserSettings settings{exe, given, std::nullopt};
            CHECK(launch_browser(settings, document.c_str()) == NO_ERROR);
            std::string doc = document;
            bool explore = std::string_view(exe).ends_with("explore.exe");
            for (char& c : doc)
                if (c == (explore ? '/' : '\\'))
                    c = explore ? '\\' : '/';
            std::vector<std::string> got =
                split_command_line(os2_model::session_starts().at(0).inputs);
            CHECK(!got.empty() && got.back() == doc);
            // The parameters' words come first, as they split on their own: an open quote
            // is closed, its trailing backslashes kept.
            CHECK(std::vector<std::string>(got.begin(), got.end() - 1) ==
                  split_command_line(given));
        }
    }
    return 0;
}
