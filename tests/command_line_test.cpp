// The OS/2 command-line rules: a text split into arguments, and arguments quoted so that
// they come back whole.
#include "platform/text/command_line.h"

#include <gtest/gtest.h>

namespace {

// Splits fixed texts into words, then uses that same splitter to judge the quoting: quote_argument
// has to give text that splits back into the one argument, and as_argument adds quotes only where
// they are needed.
TEST(CommandLine, SplitTable)
{
    // Two backslashes before a quote give one backslash and the quote opens a run, so \\"a b"
    // becomes \a b; before other characters, as in C:\dir\file, backslashes stay as they are.
    struct {
        const char* text;
        std::vector<std::string> words;
    } cases[] = {
        {"", {}},
        {"  \t ", {}},
        {"a b\tc", {"a", "b", "c"}},
        {"  lead and trail  ", {"lead", "and", "trail"}},
        {"\"a b\" c", {"a b", "c"}},
        {"x\"a b\"y", {"xa by"}},
        {"\"\"", {""}},
        {"a \"\" b", {"a", "", "b"}},
        {"\\\"", {"\""}},
        {"\\\\\"a b\"", {"\\a b"}},
        {"\\\\\\\"", {"\\\""}},
        {"C:\\dir\\file", {"C:\\dir\\file"}},
        {"\"C:\\my dir\\\\\"", {"C:\\my dir\\"}},
        {"\"unclosed run", {"unclosed run"}},
        {"it's", {"it's"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(split_command_line(c.text), c.words) << c.text;
}

TEST(CommandLine, QuotedArgumentsComeBackWhole)
{
    const std::string names[] = {
        "", "plain", "two words", "tab\there", "say \"hi\"", "\"", "\\", "\\\\", "end\\",
        "end\\\\", "C:\\my dir\\", "\\\"", "a\\\\\"b", "it's mine", "  ", "ü ö",
    };
    for (const std::string& name : names) {
        std::string text = "first " + quote_argument(name) + " last";
        EXPECT_EQ(split_command_line(text), (std::vector<std::string>{"first", name, "last"}))
            << text;
    }
}

TEST(CommandLine, AsArgumentQuotesOnlyWhatWouldSplit)
{
    struct {
        const char* argument;
        const char* text;
    } cases[] = {
        {"plain", "plain"},
        {"C:\\dir\\file", "C:\\dir\\file"},
        {"it's", "it's"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"tab\there", "\"tab\there\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(as_argument(c.argument), c.text) << c.argument;
}

} // namespace
