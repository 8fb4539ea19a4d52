// browsedoc's routines against the OS/2 model: the profile, the browser's command line, the
// working-directory dance with drive letters, the locale, and the entry's outcomes.
#include "opener/browsedoc.h"

#include "platform/os2/module.h"
#include "platform/os2/session.h"
#include "platform/os2/profile.h"
#include "platform/runtime/desktop.h"
#include "platform/text/command_line.h"
#include "tests/environment.h"
#include "tests/os2_model.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

// The tests seed a modelled OS/2 with profile keys, files and current directories, call a routine,
// and compare its result and the session starts the model recorded. They climb from text routines
// over loading settings and launching a browser to browsedoc_main, which is run like a program
// with its standard error captured. The model and the environment variables belong to the whole
// process, so tables that use the model reset it for each row. A reset also drops the profile and
// the files, so these must be set up again after it and before the call.
int browsedoc_main(int argc, char* argv[]);

namespace {

// The profile application that the tests store their keys under; a key stored under another name
// would read as absent.
const char app[] = "WPURLDEFAULTSETTINGS";

// The fixture for tests that need a clean model and environment. The aliases below give this one
// class several suite names, since GoogleTest names a suite by the word given to TEST_F.
class Model : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The model outlives a test, so files, keys or a start result left by an earlier test in
        // the same process would count here too.
        os2_model::reset();
        // Both variables change what a launch does: BROWSER picks the program when no browser is
        // configured, and the depth mark can hold back the opener or end the chain. A value from
        // the shell that runs the tests would alter the recorded starts.
        unsetenv("BROWSER");
        unsetenv("OS2_DESKTOP_OPEN_DEPTH");
        // The desktop's choices are looked up on this host's PATH: none is found there, so
        // that each goes by the name it was given.
        const char* path = std::getenv("PATH");
        // The text is copied before setenv replaces the variable, because the pointer getenv gave
        // need not stay valid after that. An unset PATH is kept as empty text.
        saved_path = path ? path : "";
        setenv("PATH", "/nonexistent", 1);
    }
    void TearDown() override
    {
        // PATH is restored for the tests that follow in the same process, which may not use this
        // fixture.
        setenv("PATH", saved_path.c_str(), 1);
    }
    std::string saved_path;
};

using QueryProfileText = Model;

// The count a query gives includes the NUL, and the buffer holds 4096 bytes. A value of 4094 bytes
// counts 4095 and is whole; one of 4095 counts 4096, the same as a longer value that was cut, so
// neither can be told to be complete and both give nullopt.
TEST_F(QueryProfileText, CountsOfNothingAndOfTheWholeBufferAreMissing)
{
    struct {
        const char* name;
        // No value here leaves the key out of the profile, which is a different set-up from an
        // empty value, though both read as the empty text.
        std::optional<std::string> stored;
        std::optional<std::string> result;
    } cases[] = {
        {"absent key gives the default", std::nullopt, ""},
        {"empty value", "", ""},
        {"plain value", "C:\\WEB\\WEB.EXE", "C:\\WEB\\WEB.EXE"},
        {"4094 bytes fit", std::string(4094, 'v'), std::string(4094, 'v')},
        {"4095 bytes fill the buffer", std::string(4095, 'v'), std::nullopt},
        {"longer values too", std::string(5000, 'v'), std::nullopt},
    };
    for (const auto& c : cases) {
        os2_model::reset();
        if (c.stored)
            os2_model::set_profile(app, "Key", *c.stored);
        EXPECT_EQ(query_profile_text(HINI_USERPROFILE, app, "Key"), c.result) << c.name;
    }
    EXPECT_EQ(query_profile_text(0, app, "Key"), std::nullopt) << "not the user profile";
}

// The path is cut at the first literal '?' or '#' and its escapes are decoded, so "%3F" gives a
// '?' that stays in the name while "?q=1" is dropped. Hex digits count in either case. An escaped
// '/' is refused, since decoding it would split one component into two. These are pure text
// routines, so the model isn't needed.
TEST(LocalFileUrlPath, FormsOfThisHostAndNothingElse)
{
    struct {
        const char* text;
        std::optional<std::string> path;
    } cases[] = {
        {"file:///docs/i.html", "/docs/i.html"},
        {"file:/docs/i.html", "/docs/i.html"},
        {"file://localhost/docs/i.html", "/docs/i.html"},
        {"FiLe://LOCALHOST/docs/i.html", "/docs/i.html"},
        {"file:///my%20docs/%e4%C3%A4.html", "/my docs/\xe4\xc3\xa4.html"},
        {"file:///a%25b.html", "/a%b.html"},
        {"file:///a+b.html", "/a+b.html"},
        {"file:///i.html?q=1", "/i.html"},
        {"file:///i.html#top?q", "/i.html"},
        {"file:///a%3Fb.html", "/a?b.html"},
        {"file:///a%5Cb.html", "/a\\b.html"},
        {"file:///", "/"},
        // Another host, another share, no path.
        {"file://example.org/docs/i.html", std::nullopt},
        {"file://localhost.localdomain/i.html", std::nullopt},
        {"file:////server/share/i.html", std::nullopt},
        {"file://localhost", std::nullopt},
        {"file://", std::nullopt},
        {"file:", std::nullopt},
        {"file:?x", std::nullopt},
        // Not a file: URL of these forms.
        {"file:x.html", std::nullopt},
        {"files:///i.html", std::nullopt},
        {"http://localhost/i.html", std::nullopt},
        {"/docs/i.html", std::nullopt},
        {"fil", std::nullopt},
        // Escapes that are malformed, or stand for a NUL or a '/'.
        {"file:///i.html%", std::nullopt},
        {"file:///i.html%4", std::nullopt},
        {"file:///i%g0.html", std::nullopt},
        {"file:///i%00.html", std::nullopt},
        {"file:///a%2fb.html", std::nullopt},
        {"file:///a%2Fb.html", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(local_file_url_path(c.text), c.path) << c.text;
}

// A link needs at least one byte of host: the text after "://" may not be empty or begin with '/',
// '?' or '#'. Blanks, control bytes and 0x7f spoil it anywhere, a leading blank included, while
// bytes above 0x7f pass.
TEST(WebLink, SchemeHostAndNoBlank)
{
    struct {
        const char* text;
        bool link;
    } cases[] = {
        {"http://example.org", true},
        {"https://example.org/a/b?c=d#e", true},
        {"HtTpS://h", true},
        {"http://h?q", true},
        {"http://h#f", true},
        {"http://[::1]:8080/", true},
        {"http://h/\xc3\xa4", true},
        {"http://", false},
        {"http:///path", false},
        {"http://?q", false},
        {"http://#f", false},
        {"http:/h/path", false},
        {"http:h", false},
        {"ftp://h/x", false},
        {"httpx://h", false},
        {"file:///x", false},
        {"http://h/a b", false},
        {"http://h/a\tb", false},
        {"http://h/\n", false},
        {"http://h/\x7f", false},
        {" http://h", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_web_link(c.text), c.link) << c.text;
}

// Only the name is escaped; the suffix is appended byte for byte. So '%' in the name becomes
// "%25", while the "%20" and even the blank in "?q=%20#a b" stay as they are. A name that begins
// with a drive gets a '/' before it, and its colon becomes "%3A".
TEST(FileUrl, EscapesAllButUnreservedAndSlash)
{
    struct {
        const char* full;
        const char* suffix;
        const char* url;
    } cases[] = {
        {"/docs/i.html", "#top", "file:///docs/i.html#top"},
        {"/a-b_c.d~e/F9.html", "", "file:///a-b_c.d~e/F9.html"},
        {"/my docs/100%.html", "?q=%20#a b", "file:///my%20docs/100%25.html?q=%20#a b"},
        {"/a+b&c;d=e:f@g!h'i(j)k*l,m$n", "", "file:///a%2Bb%26c%3Bd%3De%3Af%40g%21h%27i%28j%29k%2Al%2Cm%24n"},
        {"/x?y#z\\w", "#", "file:///x%3Fy%23z%5Cw#"},
        {"/\xe4\xb8\x80\x01\x7f\xff", "", "file:///%E4%B8%80%01%7F%FF"},
        {"C:/docs/i.html", "?q", "file:///C%3A/docs/i.html?q"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(file_url(c.full, c.suffix), c.url) << c.full;
    // The suffix begins at whichever of '?' and '#' comes first and runs to the end. In "#s?q" the
    // '?' is therefore part of the fragment and starts no suffix of its own.
    EXPECT_EQ(file_url_suffix("file:///i.html?q=1#s"), "?q=1#s");
    EXPECT_EQ(file_url_suffix("file:///i.html#s?q"), "#s?q");
    EXPECT_EQ(file_url_suffix("file:///i.html"), "");
}

using LoadBrowserSettings = Model;

// Loading succeeds only when the browser's name is read whole, isn't empty and belongs to a
// regular file on the model's disk. The parameters and the working directory are optional and
// can't make it fail here.
TEST_F(LoadBrowserSettings, Table)
{
    struct {
        const char* name;
        std::optional<std::string> exe, params, workdir;
        // The kind under which the browser is put on the model's disk; without one there is no
        // such file. The overlong name gets a regular file, so its refusal isn't owed to a missing
        // entry.
        std::optional<file_kind> exe_kind;
        int result;
    } cases[] = {
        {"no application", std::nullopt, std::nullopt, std::nullopt, std::nullopt, -1},
        {"empty exe", "", "-new", std::nullopt, std::nullopt, -1},
        {"exe missing on disk", "C:\\WEB\\WEB.EXE", std::nullopt, std::nullopt, std::nullopt, -1},
        {"exe a directory", "C:\\WEB", std::nullopt, std::nullopt, file_kind::directory, -1},
        {"exe too long", std::string(4095, 'x'), std::nullopt, std::nullopt, file_kind::regular, -1},
        {"exe only", "C:\\WEB\\WEB.EXE", std::nullopt, std::nullopt, file_kind::regular, 0},
        {"all three", "C:\\WEB\\WEB.EXE", "-new", "E:\\web", file_kind::regular, 0},
        {"empty params and workdir", "C:\\WEB\\WEB.EXE", "", "", file_kind::regular, 0},
    };
    for (const auto& c : cases) {
        os2_model::reset();
        if (c.exe)
            os2_model::set_profile(app, "DefaultBrowserExe", *c.exe);
        if (c.params)
            os2_model::set_profile(app, "DefaultParameters", *c.params);
        if (c.workdir)
            os2_model::set_profile(app, "DefaultWorkingDir", *c.workdir);
        if (c.exe && c.exe_kind)
            os2_model::add_file(*c.exe, *c.exe_kind);
        BrowserSettings settings;
        ASSERT_EQ(load_browser_settings(settings), c.result) << c.name;
        if (c.result != 0) {
            // A failed load must leave nothing behind, the parameters included: launch_browser
            // takes settings without a browser as the sign to fall back to BROWSER and the
            // desktop's opener.
            EXPECT_FALSE(settings.exe || settings.params || settings.workdir) << c.name;
            continue;
        }
        EXPECT_EQ(settings.exe, c.exe) << c.name;
        // An absent key reads as its default, the empty text.
        EXPECT_EQ(settings.params, c.params.value_or("")) << c.name;
        EXPECT_EQ(settings.workdir, c.workdir.value_or("")) << c.name;
    }
}

// Taking the quotes off needs a pair: a lone quote as working directory stays as it is, and an
// opening quote without its partner stays in the browser's name, which then matches no file. A
// pair around nothing leaves an empty name, which counts as no browser.
TEST_F(LoadBrowserSettings, NamesAsPeopleWriteThem)
{
    // A browser or working directory wholly in double quotes is taken without them; the
    // parameters keep theirs, which group their words. A relative browser is kept by the
    // full name it was checked by.
    struct {
        const char* exe;
        const char* params;
        const char* workdir;
        // Where no browser is kept, the load is expected to fail and the other two must be unset
        // as well, even though their keys are in the profile.
        std::optional<std::string> kept_exe, kept_params, kept_workdir;
    } cases[] = {
        {"\"C:\\My Web\\WEB.EXE\"", "\"-a b\"", "\"E:\\my web\"", "C:\\My Web\\WEB.EXE",
         "\"-a b\"", "E:\\my web"},
        {"web\\WEB.EXE", "", "\"", "C:\\work\\web\\WEB.EXE", "", "\""},
        {"\"\"", "", "", std::nullopt, std::nullopt, std::nullopt},
        {"\"C:\\My Web\\WEB.EXE", "", "", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        os2_model::reset();
        // The relative row is resolved against this directory: "web\WEB.EXE" becomes
        // "C:\work\web\WEB.EXE". Keeping the full name matters because a launch enters the
        // configured working directory before the start, where the relative name could mean
        // another file.
        os2_model::set_current("C:\\work");
        os2_model::add_file("C:\\My Web\\WEB.EXE", file_kind::regular);
        os2_model::add_file("C:\\work\\web\\WEB.EXE", file_kind::regular);
        os2_model::set_profile(app, "DefaultBrowserExe", c.exe);
        os2_model::set_profile(app, "DefaultParameters", c.params);
        os2_model::set_profile(app, "DefaultWorkingDir", c.workdir);
        BrowserSettings settings;
        EXPECT_EQ(load_browser_settings(settings), c.kept_exe ? 0 : -1) << c.exe;
        EXPECT_EQ(settings.exe, c.kept_exe) << c.exe;
        EXPECT_EQ(settings.params, c.kept_params) << c.exe;
        EXPECT_EQ(settings.workdir, c.kept_workdir) << c.exe;
    }
}

using LaunchBrowser = Model;

// The document's separators depend on the browser's file name. EXPLORE.EXE, in any case and after
// a '\', a '/' or a drive's colon, gets '\'; other programs get '/'. The whole file name must
// match, so NOTEXPLORE.EXE gets '/'. The document is quoted only where a blank, a tab or a double
// quote needs it, and an inner quote becomes \".
TEST_F(LaunchBrowser, CommandLines)
{
    struct {
        const char* exe;
        std::optional<std::string> params;
        const char* document;
        const char* program;
        const char* inputs;
    } cases[] = {
        {"C:\\APPS\\WEB\\WEB.EXE", "-new", "D:\\docs\\my page.html", "C:\\APPS\\WEB\\WEB.EXE",
         "-new \"D:/docs/my page.html\""},
        {"D:\\WEB\\explore.exe", std::nullopt, "D:/docs/index.html", "D:\\WEB\\explore.exe",
         "D:\\docs\\index.html"},
        {"D:/web/EXPLORE.EXE", "", "D:/docs/a b.html", "D:/web/EXPLORE.EXE",
         "\"D:\\docs\\a b.html\""},
        {"D:\\WEB\\Explore.Exe", "-x", "D:\\docs\\i.html", "D:\\WEB\\Explore.Exe",
         "-x D:\\docs\\i.html"},
        {"E:EXPLORE.EXE", std::nullopt, "D:/i.html", "E:EXPLORE.EXE", "D:\\i.html"},
        {"C:\\WEB\\NOTEXPLORE.EXE", std::nullopt, "D:\\i.html", "C:\\WEB\\NOTEXPLORE.EXE",
         "D:/i.html"},
        {"C:\\WEB.EXE", "-profile \"C:\\my profile\"", "D:\\i.html", "C:\\WEB.EXE",
         "-profile \"C:\\my profile\" D:/i.html"},
        // Quotes and apostrophes: the document stays one argument.
        {"C:\\WEB.EXE", std::nullopt, "D:\\it's.html", "C:\\WEB.EXE", "D:/it's.html"},
        {"C:\\WEB.EXE", std::nullopt, "D:\\it's mine.html", "C:\\WEB.EXE", "\"D:/it's mine.html\""},
        {"C:\\WEB.EXE", std::nullopt, "D:\\say \"hi\".html", "C:\\WEB.EXE",
         "\"D:/say \\\"hi\\\".html\""},
        {"C:\\WEB.EXE", std::nullopt, "D:\\tab\there.html", "C:\\WEB.EXE", "\"D:/tab\there.html\""},
    };
    for (const auto& c : cases) {
        os2_model::reset();
        os2_model::set_current("C:\\work");
        // The settings are filled in by hand, without load_browser_settings, so the browser needs
        // no file in the model and its name reaches the start as written.
        BrowserSettings settings{c.exe, c.params, std::nullopt};
        EXPECT_EQ(launch_browser(settings, c.document), NO_ERROR);
        // This is an ASSERT because the lines below index the first start, which would be
        // undefined on an empty list.
        ASSERT_EQ(os2_model::session_starts().size(), 1u);
        EXPECT_EQ(os2_model::session_starts()[0].program, c.program) << c.document;
        EXPECT_EQ(os2_model::session_starts()[0].inputs, c.inputs) << c.document;
    }
}

// With the third argument true the document is a URL, and its '\' stays for every program: "a\b"
// isn't turned into "a/b" as a file name would be. A quote the parameters leave open is still
// closed first, or the URL would become part of their last word.
TEST_F(LaunchBrowser, AUrlGoesAsGivenLastAndWhole)
{
    struct {
        const char* exe;
        std::optional<std::string> params;
        const char* inputs;
    } cases[] = {
        {"C:\\WEB.EXE", "-new", "-new http://h/a\\b?c#d"},
        {"D:\\WEB\\EXPLORE.EXE", std::nullopt, "http://h/a\\b?c#d"},
        {"C:\\WEB.EXE", "--profile \"C:\\My Profile", "--profile \"C:\\My Profile\" http://h/a\\b?c#d"},
    };
    for (const auto& c : cases) {
        os2_model::reset();
        BrowserSettings settings{c.exe, c.params, std::nullopt};
        EXPECT_EQ(launch_browser(settings, "http://h/a\\b?c#d", true), NO_ERROR);
        ASSERT_EQ(os2_model::session_starts().size(), 1u);
        EXPECT_EQ(os2_model::session_starts()[0].inputs, c.inputs) << c.exe;
    }
}

TEST_F(LaunchBrowser, AQuoteTheParametersLeaveOpenIsClosedBeforeTheDocument)
{
    // Whatever the parameters hold, the document is the last argument, whole.
    struct {
        const char* params;
        const char* document;
        std::vector<std::string> words;
    } cases[] = {
        {"--profile \"C:\\My Profile", "D:\\page.html",
         {"--profile", "C:\\My Profile", "D:/page.html"}},
        {"--profile \"C:\\My Profile", "D:\\my page.html",
         {"--profile", "C:\\My Profile", "D:/my page.html"}},
        {"-d \"C:\\dir\\", "D:\\i.html", {"-d", "C:\\dir\\", "D:/i.html"}},
        {"-d \"C:\\dir\\\\", "D:\\i.html", {"-d", "C:\\dir\\\\", "D:/i.html"}},
        {"\"", "D:\\i.html", {"", "D:/i.html"}},
        {"-x \\\"open", "D:\\i.html", {"-x", "\"open", "D:/i.html"}},
        {"-a \"b c\" \"d", "D:\\i.html", {"-a", "b c", "d", "D:/i.html"}},
        {"-a \"b c\"", "D:\\i.html", {"-a", "b c", "D:/i.html"}},
    };
    for (const auto& c : cases) {
        os2_model::reset();
        BrowserSettings settings{"C:\\WEB.EXE", c.params, std::nullopt};
        launch_browser(settings, c.document);
        ASSERT_EQ(os2_model::session_starts().size(), 1u);
        // The line is split again and its words compared, so the test fixes what the browser
        // receives and not how the quote was closed.
        EXPECT_EQ(split_command_line(os2_model::session_starts()[0].inputs), c.words) << c.params;
    }
    os2_model::reset();
    BrowserSettings balanced{"C:\\WEB.EXE", "-a \"b c\"", std::nullopt};
    launch_browser(balanced, "D:\\i.html");
    EXPECT_EQ(os2_model::session_starts().at(0).inputs, "-a \"b c\" D:/i.html")
        << "balanced parameters go over as they are";
}

// A null document is allowed and adds nothing, not even a blank after the parameters. There is no
// reset between the two launches, so the second is found at index 1.
TEST_F(LaunchBrowser, NoDocumentAndNoParams)
{
    BrowserSettings settings{"C:\\WEB.EXE", std::nullopt, std::nullopt};
    EXPECT_EQ(launch_browser(settings, nullptr), NO_ERROR);
    EXPECT_EQ(os2_model::session_starts().at(0).inputs, "");
    settings.params = "-home";
    launch_browser(settings, nullptr);
    EXPECT_EQ(os2_model::session_starts().at(1).inputs, "-home");
}

TEST_F(LaunchBrowser, StartFailureCodeIsReturnedUnchanged)
{
    os2_model::set_start_result(ERROR_BAD_EXE_FORMAT);
    BrowserSettings settings{"C:\\WEB.EXE", std::nullopt, std::nullopt};
    EXPECT_EQ(launch_browser(settings, "C:\\i.html"), ERROR_BAD_EXE_FORMAT);
}

// The model records the drive and directory at the moment of the start, and the checks after the
// call look at what is left. A working directory with a drive changes two things, the current
// drive and that drive's own directory, so both have to be put back.
TEST_F(LaunchBrowser, WorkdirTakesEffectForTheStartOnly)
{
    struct {
        const char* workdir;
        char drive;            // current at the start
        const char* directory; // that drive's directory then
    } cases[] = {
        {"E:\\web", 'E', "E:\\web"},
        {"e:\\web", 'E', "E:\\web"}, // a lower-case drive letter counts
        {"\\web", 'C', "C:\\web"},   // no drive: only the current drive's directory
        {"web", 'C', "C:\\work\\web"},
        {"", 'C', "C:\\work"}, // an empty one (the key there, no value): the caller's
    };
    for (const auto& c : cases) {
        os2_model::reset();
        // The order matters: the last call decides the current drive. C: is current with C:\work,
        // while E: keeps E:\old, which shows whether a visit to E: was undone.
        os2_model::set_current("E:\\old");
        os2_model::set_current("C:\\work");
        BrowserSettings settings{"C:\\WEB.EXE", std::nullopt, c.workdir};
        launch_browser(settings, "C:\\i.html");
        ASSERT_EQ(os2_model::session_starts().size(), 1u) << c.workdir;
        EXPECT_EQ(os2_model::session_starts()[0].drive, c.drive) << c.workdir;
        EXPECT_EQ(os2_model::session_starts()[0].directory, c.directory) << c.workdir;
        EXPECT_EQ(current_drive_letter(), 'C') << c.workdir;
        EXPECT_EQ(os2_model::directory_of_drive('C'), "C:\\work") << c.workdir;
        EXPECT_EQ(os2_model::directory_of_drive('E'), "E:\\old") << c.workdir;
    }
}

// BROWSER is a list parted by colons whose empty entries are skipped. In an entry "%s" stands for
// the document, and an entry without one gets the document appended. Quoting covers the whole
// word: --new-tab=%s with a blank in the document becomes "--new-tab=C:/my docs/i.html". In "%%%s"
// the first two signs make one '%', and the rest is the document.
TEST_F(LaunchBrowser, NoBrowserConfiguredFallsBackToBrowserThenTheOpener)
{
    struct {
        const char* browser;
        const char* program;
        const char* inputs;
    } cases[] = {
        {nullptr, "xdg-open", "\"C:/my docs/i.html\""},
        {"", "xdg-open", "\"C:/my docs/i.html\""},
        {"firefox", "firefox", "\"C:/my docs/i.html\""},
        {"firefox:chromium", "firefox", "\"C:/my docs/i.html\""},
        {"firefox --new-tab=%s -x", "firefox", "\"--new-tab=C:/my docs/i.html\" -x"},
        {"\"/opt/my browser/run\" -a", "/opt/my browser/run", "-a \"C:/my docs/i.html\""},
        {":: firefox -x", "firefox", "-x \"C:/my docs/i.html\""},
        {"web %s%s", "web", "\"C:/my docs/i.htmlC:/my docs/i.html\""},
        // "%%" is a '%', and "%%s" no document.
        {"web 100%%", "web", "100% \"C:/my docs/i.html\""},
        {"web %%s", "web", "%s \"C:/my docs/i.html\""},
        {"web --at=%%%s", "web", "\"--at=%C:/my docs/i.html\""},
    };
    for (const auto& c : cases) {
        os2_model::reset();
        // An unset variable and an empty one are separate rows, and both must lead to the
        // desktop's opener.
        if (c.browser)
            setenv("BROWSER", c.browser, 1);
        else
            unsetenv("BROWSER");
        launch_browser(BrowserSettings{}, "C:\\my docs\\i.html");
        ASSERT_EQ(os2_model::session_starts().size(), 1u);
        EXPECT_EQ(os2_model::session_starts()[0].program, c.program) << c.browser;
        EXPECT_EQ(os2_model::session_starts()[0].inputs, c.inputs) << c.browser;
        // Only the desktop's opener, which ends soon, is waited for.
        EXPECT_EQ(os2_model::session_starts()[0].related,
                  std::string_view(c.program) == "xdg-open" ? SSF_RELATED_CHILD : 0)
            << c.browser;
    }
    unsetenv("BROWSER");
}

// The mark has the form depth:process. A launch writes this process's id into it when it starts
// the opener but leaves the depth alone, so "2" becomes "2:" and the id, and no mark counts as
// depth 0. Only the row that names the parent holds the opener back. The id 1 << 30 lies above the
// largest Linux allows, so no process can have it.
TEST_F(LaunchBrowser, BeneathTheOpenThatWaitsForItsOpenerNoOpenerStarts)
{
    // The mark names the open waiting for its opener; this process's parent stands for one
    // that started it through that opener, a process that is no ancestor for one that has
    // ended meanwhile.
    struct {
        std::string mark;
        std::size_t starts;
        std::string mark_after;
    } cases[] = {
        {"", 1, "0:" + std::to_string(getpid())},
        {"2", 1, "2:" + std::to_string(getpid())},
        {"2:" + std::to_string(getppid()), 0, "2:" + std::to_string(getppid())},
        {"2:1", 1, "2:" + std::to_string(getpid())},
        {"2:" + std::to_string(1 << 30), 1, "2:" + std::to_string(getpid())},
    };
    for (const auto& c : cases) {
        os2_model::reset();
        setenv("OS2_DESKTOP_OPEN_DEPTH", c.mark.c_str(), 1);
        APIRET rc = launch_browser(BrowserSettings{}, "C:\\i.html");
        // With the opener held back and BROWSER unset nothing is left to try, and the caller is
        // told so by this error although no start was made.
        EXPECT_EQ(rc, c.starts ? NO_ERROR : ERROR_FILE_NOT_FOUND) << c.mark;
        ASSERT_EQ(os2_model::session_starts().size(), c.starts) << c.mark;
        EXPECT_EQ(std::getenv("OS2_DESKTOP_OPEN_DEPTH"), c.mark_after) << c.mark;
    }
    // A deeper mark keeps naming the open that waits.
    setenv("OS2_DESKTOP_OPEN_DEPTH", "3:4242", 1);
    // Setting the depth replaces only the number before the colon. Losing the process id here
    // would let an opener start beneath the one still being waited for.
    set_open_chain_depth(4);
    EXPECT_STREQ(std::getenv("OS2_DESKTOP_OPEN_DEPTH"), "4:4242");
    EXPECT_EQ(open_chain_depth(), 4);
    unsetenv("OS2_DESKTOP_OPEN_DEPTH");
}

// Each entry carries its own parameters, so "-x" belongs to the second alone. The model records
// failed starts too, hence two of them. That there is no third shows that the desktop's opener
// isn't tried once the entries of BROWSER have failed, and the failure's code is returned.
TEST_F(LaunchBrowser, EachBrowserEntryIsTriedUntilOneStarts)
{
    setenv("BROWSER", "first:second -x", 1);
    launch_browser(BrowserSettings{}, "C:\\i.html");
    ASSERT_EQ(os2_model::session_starts().size(), 1u) << "the first one started";

    os2_model::reset();
    os2_model::set_start_result(ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(launch_browser(BrowserSettings{}, "C:\\i.html"), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(os2_model::session_starts().size(), 2u);
    EXPECT_EQ(os2_model::session_starts()[1].program, "second");
    EXPECT_EQ(os2_model::session_starts()[1].inputs, "-x C:/i.html");
    unsetenv("BROWSER");
}

// Drives count from 1 for A:, so the model's first current drive, 3, is C: and the last valid
// number, 26, is Z:. Upper-casing touches a to z only: '{', the byte right after 'z', and 0xe4
// come back unchanged whatever the locale.
TEST(Drives, NumbersAndLetters)
{
    os2_model::reset();
    EXPECT_EQ(current_drive(), 3);
    EXPECT_EQ(set_current_drive(0), -1);
    EXPECT_EQ(set_current_drive(27), -1);
    EXPECT_EQ(set_current_drive(26), 0);
    EXPECT_EQ(current_drive_letter(), 'Z');
    EXPECT_EQ(set_current_drive(1), 0);
    EXPECT_EQ(current_drive(), 1);
    EXPECT_EQ(ascii_upper('a'), 'A');
    EXPECT_EQ(ascii_upper('z'), 'Z');
    EXPECT_EQ(ascii_upper('A'), 'A');
    EXPECT_EQ(ascii_upper('{'), '{');
    EXPECT_EQ(ascii_upper(0xe4), 0xe4);
}

// The first variable that is set wins, in the order LC_ALL, LOCALE, LANG, and an empty LC_ALL
// counts as set, which gives an empty name. The code page is appended as ".IBM-850" unless the
// value already names one: de_DE.IBM-437 stays so under code page 850. A long value is cut to 63
// bytes before the code page is added, so the ending survives.
TEST(LocaleName, FromTheEnvironmentAndTheCodePage)
{
    // The table keeps a pointer into this string, so it must live as long as the table.
    const std::string long_lang(100, 'x');
    struct {
        const char *lc_all, *locale, *lang;
        unsigned long code_page;
        std::string name;
    } cases[] = {
        {nullptr, nullptr, "de_DE", 850, "de_DE.IBM-850"},
        {nullptr, nullptr, "ja_JP", 932, "ja_JP.IBM-932"},
        {nullptr, nullptr, "de_DE.IBM-437", 850, "de_DE.IBM-437"},
        {"", "fr_FR", "de_DE", 850, ""},
        {nullptr, "fr_FR", "de_DE", 850, "fr_FR.IBM-850"},
        {"it_IT", "fr_FR", "de_DE", 850, "it_IT.IBM-850"},
        {nullptr, nullptr, nullptr, 850, ""},
        {nullptr, nullptr, long_lang.c_str(), 850, std::string(63, 'x') + ".IBM-850"},
    };
    for (const auto& c : cases) {
        os2_model::reset();
        os2_model::set_code_page(c.code_page);
        set_variables({{"LC_ALL", c.lc_all}, {"LOCALE", c.locale}, {"LANG", c.lang}});
        set_locale_from_environment();
        EXPECT_EQ(locale_name, c.name);
    }
    for (const char* name : {"LC_ALL", "LOCALE", "LANG"})
        unsetenv(name);
    // The C locale belongs to the whole process and this test has no fixture to restore it, so it
    // is put back by hand for the tests that follow.
    std::setlocale(LC_ALL, "C");
}

// Runs the whole program in this process: the model takes the place of the system, and the status
// and messages are checked as a user would get them.
class Entry : public Model {
protected:
    // Runs the entry with `args`; returns its status, and what reached standard error.
    int run(std::vector<std::string> args, std::string& messages)
    {
        // The pointers lead into `name` and `args`, which therefore must not change or go away
        // before the call returns. Taking `args` by value gives the entry writable text, as a real
        // main has.
        std::vector<char*> argv;
        std::string name = "browsedoc";
        argv.push_back(name.data());
        for (std::string& arg : args)
            argv.push_back(arg.data());
        // A real argument list ends with a null pointer that isn't counted. For one argument the
        // vector holds three pointers and the count passed is 2.
        argv.push_back(nullptr);
        ::testing::internal::CaptureStderr();
        int status = browsedoc_main(static_cast<int>(argv.size()) - 1, argv.data());
        // Reading the captured text also ends the capture, so this has to follow every run, or
        // later failures would go unseen.
        messages = ::testing::internal::GetCapturedStderr();
        return status;
    }
    void add_documents()
    {
        os2_model::add_file("C:\\docs\\i.html", file_kind::regular);
        os2_model::add_file("C:\\docs", file_kind::directory);
    }
    // Sets up a browser that load_browser_settings accepts, which takes both the profile key and
    // the file it names, along with the documents.
    void configure()
    {
        os2_model::set_profile(app, "DefaultBrowserExe", "C:\\WEB.EXE");
        os2_model::add_file("C:\\WEB.EXE", file_kind::regular);
        add_documents();
    }
};

// A run without a document prints the usage and still ends with 0, whereas a document that can't
// be found gives -1. A missing default browser is only reported: the document still goes out
// through the fallback, hence one start. Arguments after the first are ignored, and a directory
// counts as not found.
TEST_F(Entry, OutcomesOnAConsole)
{
    struct {
        bool configured;
        std::vector<std::string> args;
        int status;
        std::string messages;
        std::size_t starts;
    } cases[] = {
        {true, {}, 0, "usage: browsedoc [pathname]\n", 0},
        {false, {}, 0, "browsedoc: no default browser.\nusage: browsedoc [pathname]\n", 0},
        {true, {"C:\\docs\\i.html", "ignored"}, 0, "", 1},
        {true, {"C:\\docs\\missing.html"}, -1, "browsedoc: file \"C:\\docs\\missing.html\" not found.\n", 0},
        {true, {"C:\\docs"}, -1, "browsedoc: file \"C:\\docs\" not found.\n", 0},
        // A name's control bytes are shown, never obeyed: no escape, no forged line.
        {true, {"x\x1b]0;T\a\x1b[2J\nbrowsedoc: opened."}, -1,
         "browsedoc: file \"x\\x1b]0;T\\x07\\x1b[2J\\x0abrowsedoc: opened.\" not found.\n", 0},
        {true, {""}, -1, "browsedoc: file \"\" not found.\n", 0},
        {false, {"C:\\docs\\i.html"}, 0, "browsedoc: no default browser.\n", 1},
    };
    for (const auto& c : cases) {
        os2_model::reset();
        if (c.configured)
            configure();
        else
            add_documents();
        std::string messages;
        EXPECT_EQ(run(c.args, messages), c.status);
        EXPECT_EQ(messages, c.messages);
        EXPECT_EQ(os2_model::session_starts().size(), c.starts);
    }
}

// The relative name is resolved once, against C:\docs, and the result is what the browser gets, so
// a browser that runs in another directory still opens the same file. A configured browser isn't
// waited for, so its start is unrelated.
TEST_F(Entry, TheDocumentCheckedIsTheFullNameHandedOver)
{
    configure();
    os2_model::set_current("C:\\docs");
    std::string messages;
    EXPECT_EQ(run({"i.html"}, messages), 0);
    ASSERT_EQ(os2_model::session_starts().size(), 1u);
    EXPECT_EQ(os2_model::session_starts()[0].inputs, "C:/docs/i.html");
    EXPECT_EQ(os2_model::session_starts()[0].related, 0);
}

TEST_F(Entry, TheDocumentHandedOverMeansTheFileCheckedToTheBrowser)
{
    // An entry of browsedoc's own (its standard input) goes over as its file's own full
    // name, or, where that file has none, not at all; a check that fails for another reason
    // than absence gives its error number, without a message.
    struct {
        const char* name;
        int status;
        const char* messages;
        const char* inputs; // of the start, or null for none
    } cases[] = {
        {"C:\\DEV\\STDIN", 0, "", "C:/docs/i.html"},
        {"C:\\DEV\\PIPE", -1, "browsedoc: file \"C:\\DEV\\PIPE\" not found.\n", nullptr},
        {"C:\\docs\\locked.html", static_cast<int>(ERROR_TOO_MANY_OPEN_FILES), "", nullptr},
        {"C:\\docs\\denied.html", static_cast<int>(ERROR_ACCESS_DENIED), "", nullptr},
    };
    for (const auto& c : cases) {
        os2_model::reset();
        configure();
        // STDIN stands for a document with a name of its own, and that name goes over. PIPE has
        // none, shown by the empty text. Passed on as written, such a name would mean the
        // browser's own entry and not the one checked here.
        os2_model::add_own_entry("C:\\DEV\\STDIN", "C:\\docs\\i.html");
        os2_model::add_own_entry("C:\\DEV\\PIPE", "");
        os2_model::add_failing_file("C:\\docs\\locked.html", ERROR_TOO_MANY_OPEN_FILES);
        os2_model::add_failing_file("C:\\docs\\denied.html", ERROR_ACCESS_DENIED);
        std::string messages;
        EXPECT_EQ(run({c.name}, messages), c.status) << c.name;
        EXPECT_EQ(messages, c.messages) << c.name;
        ASSERT_EQ(os2_model::session_starts().size(), c.inputs ? 1u : 0u) << c.name;
        if (c.inputs) {
            EXPECT_EQ(os2_model::session_starts()[0].inputs, c.inputs) << c.name;
        }
    }
}

// The argument is tried as a file name first and as a URL only when that finds no regular file. A
// URL without a suffix goes over as a plain path, so "%69.html" arrives as "i.html"; one with a
// suffix is built anew as a file: URL, since a path couldn't carry "#top".
TEST_F(Entry, AUrlIsTakenWhereTheNameIsNoRegularFile)
{
    struct {
        const char* argument;
        int status;
        const char* inputs; // of the start, or null for none
    } cases[] = {
        {"file:///docs/i.html", 0, "C:/docs/i.html"},
        {"file://localhost/docs/%69.html", 0, "C:/docs/i.html"},
        {"file://localhost/docs/%69.html#top", 0, "file:///C%3A/docs/i.html#top"},
        // The name as given first: a file that is there, though it reads as a URL.
        {"file:x.html", 0, "C:/work/file:x.html"},
        {"file:/docs/i.html", 0, "C:/work/file:/docs/i.html"},
        {"file:///docs", -1, nullptr},
        {"file:///docs/missing.html", -1, nullptr},
        {"file:///docs/busy.html", static_cast<int>(ERROR_TOO_MANY_OPEN_FILES), nullptr},
        // A name that is there but no regular file, or one whose check fails, leaves the
        // URL to count; its place in the page goes along.
        {"file:///docs/i.html?", 0, "file:///C%3A/docs/i.html?"},
        {"file:///docs/i.html?q", 0, "file:///C%3A/docs/i.html?q"},
        {"file:///docs/i.html#a%20b\\c", 0, "file:///C%3A/docs/i.html#a%20b\\c"},
        // Web links go as given, their '\\' no separator.
        {"http://example.org/a\\b?c#d", 0, "http://example.org/a\\b?c#d"},
        {"HTTPS://example.org", 0, "HTTPS://example.org"},
        {"https://example.org/a b", -1, nullptr},
        {"http:///a", -1, nullptr},
        // Any other name whose check fails keeps that failure.
        {"C:\\docs\\busy.html", static_cast<int>(ERROR_TOO_MANY_OPEN_FILES), nullptr},
    };
    for (const auto& c : cases) {
        os2_model::reset();
        configure();
        os2_model::set_current("C:\\work");
        // With C:\work current, "file:x.html" names this file, and "file:/docs/i.html" names the
        // next one, since '/' becomes '\'. Both therefore win over the URL reading, although the
        // second would also be a valid URL for C:\docs\i.html.
        os2_model::add_file("C:\\work\\file:x.html", file_kind::regular);
        os2_model::add_file("C:\\work\\file:\\docs\\i.html", file_kind::regular);
        os2_model::add_failing_file("C:\\docs\\busy.html", ERROR_TOO_MANY_OPEN_FILES);
        // Three slashes in the argument make three backslashes here. These two entries give the
        // names ending in "?" and "?q" a directory and a failing check, neither of which may stop
        // the URL from being taken.
        os2_model::add_file("C:\\work\\file:\\\\\\docs\\i.html?", file_kind::directory);
        os2_model::add_failing_file("C:\\work\\file:\\\\\\docs\\i.html?q",
                                    ERROR_ACCESS_DENIED);
        // A run that starts a browser raises the mark, so without this the rows would add up
        // towards open_chain_limit and later ones could be refused.
        unsetenv("OS2_DESKTOP_OPEN_DEPTH");
        std::string messages;
        EXPECT_EQ(run({c.argument}, messages), c.status) << c.argument;
        // Only a document that isn't found is reported; a check that failed for another reason
        // shows in the status alone.
        EXPECT_EQ(messages, c.status == -1 ? "browsedoc: file \"" + std::string(c.argument) +
                                                 "\" not found.\n"
                                           : "")
            << c.argument;
        ASSERT_EQ(os2_model::session_starts().size(), c.inputs ? 1u : 0u) << c.argument;
        if (c.inputs) {
            EXPECT_EQ(os2_model::session_starts()[0].inputs, c.inputs) << c.argument;
        }
    }
}

TEST_F(Entry, AChainOfOpensEndsAtItsBound)
{
    configure();
    std::string messages;
    // These are the two ends of the allowed range. At open_chain_limit - 1 the start still happens
    // and leaves the mark at the limit, so a browser that calls browsedoc again is the one
    // refused, as the last part of the test shows.
    for (int depth : {0, open_chain_limit - 1}) {
        os2_model::reset();
        configure();
        setenv("OS2_DESKTOP_OPEN_DEPTH", std::to_string(depth).c_str(), 1);
        EXPECT_EQ(run({"C:\\docs\\i.html"}, messages), 0) << depth;
        EXPECT_EQ(messages, "");
        EXPECT_EQ(os2_model::session_starts().size(), 1u);
        EXPECT_EQ(open_chain_depth(), depth + 1) << "the browser's environment is marked";
    }
    os2_model::reset();
    configure();
    setenv("OS2_DESKTOP_OPEN_DEPTH", std::to_string(open_chain_limit).c_str(), 1);
    EXPECT_EQ(run({"C:\\docs\\i.html"}, messages), -1);
    EXPECT_EQ(messages, "browsedoc: the browser leads back to browsedoc.\n");
    EXPECT_TRUE(os2_model::session_starts().empty());
}

// The 2 is ERROR_FILE_NOT_FOUND, which launch_browser returns unchanged and the entry passes on as
// its status. The document itself was found, so no message may claim otherwise.
TEST_F(Entry, StartFailureIsTheStatus)
{
    configure();
    os2_model::set_start_result(ERROR_FILE_NOT_FOUND);
    std::string messages;
    EXPECT_EQ(run({"C:\\docs\\i.html"}, messages), 2);
    EXPECT_EQ(messages, "");
}

// A program of type PT_PM has no console to write to. The statuses stay those of a console run, 0
// without a document and -1 for a missing one, but the usage and the error lines are left out.
TEST_F(Entry, DesktopProgramWritesNothing)
{
    os2_model::set_process_type(PT_PM);
    std::string messages;
    EXPECT_EQ(run({}, messages), 0);
    EXPECT_EQ(run({"C:\\missing"}, messages), -1);
    EXPECT_EQ(messages, "");
}

} // namespace
