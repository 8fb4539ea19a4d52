// The one naming rule, against the host: a name a user, a profile or a stored path gives
// takes '\' as a separator unless it belongs to an existing name, and every call that checks
// or uses such a name (its host name, its full name, its kind, same_file, opening it,
// entering it, finding it as a program) reaches the same file; a name the system gives (the
// current directory) is taken as it is.
#include "platform/linux/host_paths.h"
#include "platform/linux/start.h"
#include "platform/os2/path_info.h"
#include "platform/os2/paths.h"
#include "platform/runtime/identity.h"
#include "platform/runtime/io.h"

#include "tests/scratch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class NamingRule : public ScratchDir {
protected:
    std::string saved;
    void SetUp() override
    {
        ScratchDir::SetUp();
        saved = working_directory().value_or("/");
        for (const char* d : {"win\\dir", "a", "c", "x\\y", "end", "wd\\dir", "w2", "w2/dir"})
            std::filesystem::create_directories(dir + "/" + d);
        for (const char* f : {"back\\slash.html", "win\\dir/page.html", "tail\\", "a/b.html",
                              "c/d.html", "x\\y/web", "\\lead", "a/\\inner"})
            std::ofstream(dir + "/" + f) << "text";
        chmod((dir + "/x\\y/web").c_str(), 0755);
        ASSERT_EQ(mkfifo((dir + "/a\\b.html").c_str(), 0644), 0);
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    void TearDown() override
    {
        (void)!chdir(saved.c_str());
        ScratchDir::TearDown();
    }
};

TEST_F(NamingRule, TheCheckAndTheUseReachOneFile)
{
    struct {
        const char* given;
        const char* stands_for; // from the scratch directory; '\' here is part of a name
        std::optional<file_kind> kind;
    } cases[] = {
        // '\' inside an existing name
        {"back\\slash.html", "back\\slash.html", file_kind::regular},
        {"win\\dir/page.html", "win\\dir/page.html", file_kind::regular},
        {"win\\dir", "win\\dir", file_kind::directory},
        {"x\\y/web", "x\\y/web", file_kind::regular},
        // the FIFO is what its name stands for, though a/b.html is there too
        {"a\\b.html", "a\\b.html", file_kind::other},
        {"a/b.html", "a/b.html", file_kind::regular},
        // '\' in a name that is not there: a separator
        {"c\\d.html", "c/d.html", file_kind::regular},
        {"x\\y\\web", "x\\y/web", file_kind::regular},
        {"no\\such", "no/such", std::nullopt},
        {"w2\\dir", "w2/dir", file_kind::directory},
        // '\' at the start of an existing name, of the whole name or of a component
        {"\\lead", "\\lead", file_kind::regular},
        {"a\\\\inner", "a/\\inner", file_kind::regular},
        {"a/\\inner", "a/\\inner", file_kind::regular},
        // '\' at the end
        {"tail\\", "tail\\", file_kind::regular},
        {"end\\", "end", file_kind::directory},
        {"gone\\", "gone", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        std::string expected = dir + "/" + c.stands_for;
        std::string full;
        ASSERT_EQ(DosQueryPathInfo(c.given, FIL_QUERYFULLNAME, full, ~0UL), NO_ERROR);
        EXPECT_EQ(full, expected);
        // Without a '\' a name is the host's as it is.
        bool plain = std::string_view(c.given).find('\\') == std::string_view::npos;
        EXPECT_EQ(host_name(c.given), plain ? c.given : expected);
        EXPECT_EQ(host_name(full), full) << "a full name stands for itself";
        EXPECT_EQ(path_kind(c.given), c.kind);
        EXPECT_EQ(path_kind(full), c.kind);
        if (!c.kind)
            continue;
        EXPECT_TRUE(same_file(c.given, full));
        if (c.kind == file_kind::regular) {
            int fd = open_for_reading(c.given);
            EXPECT_GE(fd, 0);
            struct stat opened, named;
            EXPECT_EQ(fstat(fd, &opened), 0);
            EXPECT_EQ(stat(expected.c_str(), &named), 0);
            EXPECT_EQ(opened.st_ino, named.st_ino);
            close_handle(fd);
        }
        if (c.kind == file_kind::directory) {
            ASSERT_EQ(change_directory(c.given), 0);
            // The system's name of the current directory is taken as it is.
            EXPECT_EQ(working_directory(), expected);
            EXPECT_EQ(current_directory(), expected);
            ASSERT_EQ(chdir(dir.c_str()), 0);
        }
    }
}

// A name that can stand only for a directory, by the same rule: a '\' at its end separates
// unless it belongs to an existing name.
TEST_F(NamingRule, NamesOfDirectories)
{
    struct {
        const char* given;
        bool directory;
    } cases[] = {
        {"a/b.html", false}, {"a/b.html/", true}, {"a/.", true},    {"a/..", true},
        {".", true},         {"..", true},        {"a/.hidden", false},
        {"tail\\", false},  // the file tail\ is there
        {"end\\", true},    // only the directory end is there
        {"gone\\", true},   {"a\\.", true},     {"win\\dir", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(names_a_directory(c.given), c.directory) << c.given;
}

TEST_F(NamingRule, ProgramsAreFoundByTheSameRule)
{
    EXPECT_EQ(find_program("x\\y/web", false), dir + "/x\\y/web");
    EXPECT_EQ(find_program("x\\y\\web", false), dir + "/x\\y/web");
    EXPECT_EQ(find_program(dir + "/x\\y/web", false), dir + "/x\\y/web");
    EXPECT_EQ(find_program("no\\web", false), std::nullopt);
    EXPECT_EQ(find_program("a\\b.html", false), std::nullopt) << "a FIFO is no program";
}

// A full name the platform gave is the system's own: where a link's contents put a '\' in
// it, the kernel takes that '\' as part of a component, and so do the check and the start
// of such a name; only a user's name is formed again.
TEST_F(NamingRule, AFullNameThroughALinkIsTakenAsItIs)
{
    ASSERT_EQ(symlink("\\x\\y", "to_web"), 0); // no "\x\y" here; "x\y" is
    ASSERT_EQ(symlink("x\\y", "to_real"), 0);
    std::string full;
    ASSERT_EQ(DosQueryPathInfo("to_web/web", FIL_QUERYFULLNAME, full, ~0UL), NO_ERROR);
    EXPECT_EQ(full, dir + "/\\x\\y/web");
    EXPECT_EQ(full_name_kind(full), std::nullopt);
    EXPECT_EQ(find_host_program(full, false), std::nullopt);
    EXPECT_EQ(find_host_program(full, true), full) << "a start by this name fails as it is";
    EXPECT_EQ(path_kind(full), file_kind::regular) << "as a user's name: x\\y/web";
    ASSERT_EQ(DosQueryPathInfo("to_real\\web", FIL_QUERYFULLNAME, full, ~0UL), NO_ERROR);
    EXPECT_EQ(full, dir + "/x\\y/web");
    EXPECT_EQ(full_name_kind(full), file_kind::regular);
    EXPECT_EQ(find_host_program(full, false), full);
}

} // namespace
