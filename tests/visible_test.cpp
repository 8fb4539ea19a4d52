// Names in messages: what a terminal would obey is shown, not obeyed.
#include "platform/text/names.h"

#include <gtest/gtest.h>

TEST(Visible, ControlsEscapedAndTextKept)
{
    struct {
        std::string text, shown;
    } cases[] = {
        {"plain name.html", "plain name.html"},
        {"back\\slash", "back\\slash"},                             // '\' stays as it is
        {"x\x1b]0;T\a\x1b[2J\nbrowsedoc: opened.",                  // escapes and a forged line
         "x\\x1b]0;T\\x07\\x1b[2J\\x0abrowsedoc: opened."},
        {std::string("nul\0in", 6), "nul\\x00in"},
        {"del\x7f", "del\\x7f"},
        {"c1 \xc2\x9b" "1m", "c1 \\xc2\\x9b1m"},                      // CSI in its UTF-8 form
        {"lone \x9b" "1m", "lone \\x9b1m"},                          // CSI as a byte of its own
        {"\xc5\x9b \xe2\x82\xac \xf0\x9f\x98\x80", "\xc5\x9b \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"latin1 \xe9t\xe9", "latin1 \xe9t\xe9"},                   // not UTF-8, printable
        {"cut \xe2\x82", "cut \xe2\\x82"},                            // a sequence cut short
    };
    for (const auto& c : cases) {
        EXPECT_EQ(visible(c.text), c.shown) << c.text;
        // Without allocating, into a buffer that holds it, the same.
        char out[64];
        EXPECT_EQ(std::string(out, visible_into(c.text, out, sizeof out)), c.shown) << c.text;
    }
}

// Into a buffer too small, whole pieces only: never half an escape or half a character.
TEST(Visible, IntoAShortBufferCutsAtAPiece)
{
    struct {
        std::string text;
        std::size_t room;
        std::string shown;
    } cases[] = {
        {"ab\x1b" "c", 3, "ab"},       // the escape (4 bytes) does not fit
        {"ab\x1b" "c", 6, "ab\\x1b"},
        {"a\xe2\x82\xac", 3, "a"},      // nor the character (3 bytes)
        {"a\xe2\x82\xac", 4, "a\xe2\x82\xac"},
        {"abc", 0, ""},
    };
    for (const auto& c : cases) {
        char out[16];
        EXPECT_EQ(std::string(out, visible_into(c.text, out, c.room)), c.shown) << c.text;
    }
}
