// Relative paths and target resolution, against the OS/2 model: drive letters, per-drive
// current directories, backslash full names.
#include "forwarding/fwdlet.h"
#include "tests/os2_model.h"

#include "platform/runtime/report.h"

#include <gtest/gtest.h>

// Set by start-up in the program; the routines here only read it.
std::string module_name;

namespace {

struct relative_case {
    const char* current;
    const char* from;
    const char* to;
    std::optional<std::string> result;
    int same_dir;
};

TEST(RelativePath, Table)
{
    const std::string too_long = "C:/" + std::string(257, 'x');
    const relative_case cases[] = {
        // A target up and across, one beside the link, one below it.
        {"C:\\", "C:/bin/tool.exe", "C:/apps/tool/tool.exe", "../apps/tool/tool.exe", 0},
        {"C:\\", "C:/bin/a.exe", "C:/bin/b.exe", "b.exe", 1},
        {"C:\\", "C:/bin/a.exe", "C:/bin/sub/b.exe", "sub/b.exe", 0},
        // Different drives share nothing: climb the whole name, repeat the whole target.
        {"C:\\", "D:/y.exe", "C:/x.exe", "../C:/x.exe", 0},
        {"C:\\", "D:/deep/er/y.exe", "C:/x.exe", "../../../C:/x.exe", 0},
        // Case counts: Bin and bin are different directories.
        {"C:\\", "C:/Bin/a.exe", "C:/bin/b.exe", "../bin/b.exe", 0},
        {"C:\\", "C:/bin/A.EXE", "C:/bin/b.exe", "b.exe", 1},
        // A doubled separator climbs once for the pair.
        {"C:\\", "C:/a//b", "C:/a/c", "../c", 0},
        {"C:\\", "C:/x/a//b/f.exe", "C:/x/g.exe", "../../g.exe", 0},
        // Either separator, relative names from the drive's current directory.
        {"C:\\work", "link.exe", "..\\bin\\t.exe", "../bin/t.exe", 0},
        {"C:\\work", "C:\\work\\sub\\link.exe", "c:/work/t.exe", "../t.exe", 0},
        {"E:\\web", "C:link.exe", "t.exe", "../E:/web/t.exe", 0},
        {"C:\\", "C:/bin/./x/../a.exe", "C:/bin/b.exe", "b.exe", 1},
        // Names that cannot be made full.
        {"C:\\", "", "C:/b.exe", std::nullopt, -1},
        {"C:\\", "C:/a.exe", "", std::nullopt, -1},
        {"C:\\", "C:/a.exe", too_long.c_str(), std::nullopt, -1},
    };
    for (const auto& c : cases) {
        os2_model::reset();
        os2_model::set_current(c.current);
        int same_dir = -1;
        set_reporting(stderr, "fwdlet");
        ::testing::internal::CaptureStderr();
        std::optional<std::string> result = relative_path(c.from, c.to, &same_dir);
        std::string messages = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.result) << c.from << " -> " << c.to;
        EXPECT_EQ(same_dir, c.same_dir) << c.from << " -> " << c.to;
        EXPECT_EQ(messages, c.result ? "" : "fwdlet: incorrect pathname.\n") << c.from;
    }
}

struct resolve_case {
    const char* module;
    const char* stored;
    std::optional<std::string> target;
};

TEST(ResolveTarget, Table)
{
    // The model keeps OS/2's limit: 260 bytes with the NUL, so C:\bin\ and 252 more fit.
    ASSERT_EQ(CCHMAXPATH, 260u);
    const std::string longest(252, 'x'), one_more(253, 'x');
    const std::string too_long(300, 'x');
    const resolve_case cases[] = {
        {"C:/bin/tool.exe", "../apps/tool/tool.exe", "C:/apps/tool/tool.exe"},
        {"C:/bin/tool.exe", "tool2.exe", "C:/bin/tool2.exe"},
        {"C:/bin/tool.exe", "sub/t.exe", "C:/bin/sub/t.exe"},
        {"C:/a.exe", "../../x.exe", "C:/x.exe"},
        // A stored path from another drive does not lead to its target.
        {"D:/y.exe", "../C:/x.exe", "D:/C:/x.exe"},
        {"C:/bin/tool.exe", too_long.c_str(), std::nullopt},
        {"C:/bin/tool.exe", longest.c_str(), "C:/bin/" + longest},
        {"C:/bin/tool.exe", one_more.c_str(), std::nullopt},
    };
    for (const auto& c : cases) {
        os2_model::reset();
        EXPECT_EQ(resolve_target(c.module, c.stored), c.target) << c.stored;
    }
}

} // namespace
