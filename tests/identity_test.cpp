// The one answer to "is it the same file?": by identity, never by spelling.
#include "platform/runtime/identity.h"

#include "tests/scratch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using SameFile = ScratchDir;

TEST_F(SameFile, ByIdentityNeverBySpelling)
{
    std::filesystem::create_directories(dir + "/d/sub");
    std::ofstream(dir + "/d/tool") << "x";
    std::ofstream(dir + "/d/other") << "x";
    ASSERT_EQ(link((dir + "/d/tool").c_str(), (dir + "/hard").c_str()), 0);
    ASSERT_EQ(symlink("d/tool", (dir + "/last").c_str()), 0);
    ASSERT_EQ(symlink("d", (dir + "/middle").c_str()), 0);
    ASSERT_EQ(symlink("d/gone", (dir + "/dangling").c_str()), 0);
    std::string tool = dir + "/d/tool";
    struct {
        std::string a, b;
        bool follow_last, same;
    } cases[] = {
        {tool, tool, true, true},
        {tool, dir + "/d/sub/../tool", true, true},
        {tool, dir + "\\d\\tool", true, true},        // '\' from a user is a separator
        {tool, dir + "/hard", true, true},            // a hard link
        {tool, dir + "/middle/tool", true, true},     // a link in the directory part
        {tool, dir + "/middle/tool", false, true},
        {tool, dir + "/last", true, true},            // a link as the last part
        {tool, dir + "/last", false, false},          // ... which is a file of its own
        {tool, dir + "/d/other", true, false},        // equal contents, another file
        {tool, dir + "/d/missing", true, false},
        {dir + "/dangling", dir + "/dangling", true, false},
        {dir + "/dangling", dir + "/dangling", false, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(same_file(c.a, c.b, c.follow_last), c.same)
            << c.a << " / " << c.b << (c.follow_last ? "" : " (last part as named)");
}

TEST_F(SameFile, OpenHandles)
{
    std::ofstream(dir + "/f") << "x";
    int a = open((dir + "/f").c_str(), O_RDONLY);
    int b = open((dir + "/f").c_str(), O_WRONLY);
    int c = open("/dev/null", O_RDONLY);
    EXPECT_TRUE(same_open_file(a, b));
    EXPECT_FALSE(same_open_file(a, c));
    EXPECT_FALSE(same_open_file(a, 999));
    close(a);
    close(b);
    close(c);
}

} // namespace
