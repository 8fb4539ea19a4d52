// The chain walk, one loop (chain_loop.cpp), as its callers make it: the normal start
// (chain.cpp) and, where it is built, the start before the C library (early_start.cpp), on
// a table of chains of real forwarders: each gives the answers the rule gives.
#include "forwarding/chain_walk.h"
#include "forwarding/fwdlet.h"
#include "platform/linux/start_checks.h"
#include "scratch.h"

#ifdef EARLY_WALK
#include "forwarding/early_start.h"
// The early start takes the marker it searches for from the area's section, which the
// link's script places in fwdlet; here, an area of the test's own.
extern "C" {
extern const unsigned char fwdlet_area_start[area_bytes] = {
    0, 0, 0, 0, 'f', 'w', 'd', 'l', 'e', 't', 'F', 'O', 'R', 'W', 'A', 'R', 'D',
    'I', 'N', 'G', 'P', 'A', 'T', 'H', 'N', 'A', 'M', 'E', '='};
}
#endif

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::string module_name;

namespace {

// Binary mode and raw buffer iterators keep every byte, NULs and blanks included. A file that
// cannot be opened reads as empty.
std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_all(const std::string& path, const std::string& bytes, mode_t mode)
{
    // The stream is a temporary, closed at the end of this statement, so the bytes are on file
    // before the mode is set and before a walk reads them.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    // Set explicitly, since the mode of a newly created file would depend on the umask.
    chmod(path.c_str(), mode);
}

// One row of the table. Its first file must be f0 with a "->" description: the test starts from
// that name and takes the stored path from that entry.
struct chain_case {
    const char* name;
    // Files: name, then what it is: "->path" a forwarder storing path, "#!line" a script,
    // "@target" a symbolic link, "maker" a copy of the maker, "plain" a program.
    std::vector<std::pair<std::string, std::string>> files;
    int verdict;
    // With chain_runs, "" expects the walk to succeed and report an empty end, as for a missing
    // file. With chain_loops neither this nor `direct` is compared.
    const char* end; // relative to the scratch directory; "" where the walk ends before one
    bool direct;     // before a security module is taken into account
};

class ChainWalk : public ScratchDir {
protected:
    std::string fwdlet = read_all(FWDLET_FILE);

    // fwdlet's bytes storing `stored`.
    std::string forwarder(const std::string& stored)
    {
        std::string bytes = fwdlet;
        std::size_t at = bytes.find("fwdletFORWARDINGPATHNAME=") + marker_size;
        bytes.replace(at, stored.size() + 1, stored + '\0');
        return bytes;
    }

    void make(const std::string& name, const std::string& what)
    {
        std::string path = dir + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        if (what.rfind("->", 0) == 0) {
            write_all(path, forwarder(what.substr(2)), 0755);
        } else if (what.rfind("etrel->", 0) == 0) { // damaged: an object file's type
            std::string bytes = forwarder(what.substr(7));
            bytes[16] = 1;
            write_all(path, bytes, 0755);
        } else if (what.rfind("cut->", 0) == 0) { // its first 8 KiB
            write_all(path, forwarder(what.substr(5)).substr(0, 8192), 0755);
        } else if (what.rfind("rebuilt->", 0) == 0) { // another build: another build id
            std::string bytes = forwarder(what.substr(9));
            unsigned long long at = 0, size = 0;
            ASSERT_TRUE(build_id_place(reinterpret_cast<const unsigned char*>(bytes.data()),
                                       walk_front_bytes, at, size));
            bytes[at + size - 1] ^= 1;
            write_all(path, bytes, 0755);
        } else if (what.rfind("setgid->", 0) == 0) {
            make(name, what.substr(6));
            chmod(path.c_str(), 02755);
        } else if (what.rfind("#!", 0) == 0) {
            std::string line = what;
            std::size_t dir_at = line.find("$DIR");
            if (dir_at != std::string::npos)
                line.replace(dir_at, 4, dir);
            write_all(path, line + "\n", 0755);
        } else if (what[0] == '@') {
            ASSERT_EQ(symlink(what.substr(1).c_str(), path.c_str()), 0);
        } else if (what == "maker") {
            write_all(path, fwdlet, 0755);
        } else {
            write_all(path, "\x7f" "ELF plain program", 0755);
        }
    }
};

#ifdef EARLY_WALK
// The early start's walk of the chain from `first` (from the directory `handle` by the
// name `relative`, where `handle` is one) for the forwarder `own`, whose file begins with
// `own_front`, started with `argv`, held to the rules' `verdict`, `end` and `direct`; `how`
// names the walk in a failure.
void expect_early_walk(const struct stat& own, const std::string& own_front,
                       char* const argv[], const std::string& first, int handle,
                       const char* relative, int verdict, const std::string& end, bool direct,
                       const char* how)
{
    std::vector<char> early_end(4096);
    long early_end_size = -1;
    bool early_direct = false;
    const auto* front = reinterpret_cast<const unsigned char*>(own_front.data());
    int early = early_chain_walk(own.st_dev, own.st_ino, own.st_mode, own.st_size, front, argv,
                                 environ, first.c_str(), static_cast<long>(first.size()),
                                 early_end.data(), early_end_size, early_direct, handle,
                                 relative);
    EXPECT_EQ(early, verdict) << how;
    if (early != chain_runs)
        return;
    EXPECT_EQ(early_end_size < 0 ? std::string()
                                 : std::string(early_end.data(),
                                               static_cast<std::size_t>(early_end_size)),
              end)
        << how;
    EXPECT_EQ(early_direct, direct) << how;
}
#endif

TEST_F(ChainWalk, BothWalksGiveTheRulesAnswers)
{
    std::vector<std::pair<std::string, std::string>> forty;
    for (int i = 0; i < 41; ++i)
        forty.emplace_back("f" + std::to_string(i), "->f" + std::to_string(i + 1));
    forty.emplace_back("f41", "plain");
    std::vector<std::pair<std::string, std::string>> thirty_nine(forty.begin() + 2, forty.end());
    thirty_nine.insert(thirty_nine.begin(), {"f0", "->f2"});

    // Cut to 8 KiB, a forwarder whose area lies further on holds none: the chain's end.
    bool area_in_cut = fwdlet.find("fwdletFORWARDINGPATHNAME=") + 400 < 8192;
    const chain_case cases[] = {
        {"one forwarder", {{"f0", "->prog"}, {"prog", "plain"}}, chain_runs, "prog", false},
        {"two", {{"f0", "->f1"}, {"f1", "->prog"}, {"prog", "plain"}}, chain_runs, "prog", true},
        {"back to the start", {{"f0", "->f1"}, {"f1", "->f0"}}, chain_loops, "", false},
        {"a loop further on", {{"f0", "->a"}, {"a", "->b"}, {"b", "->a"}}, chain_loops, "", false},
        {"a set-group-id forwarder between",
         {{"f0", "->g"}, {"g", "setgid->prog"}, {"prog", "plain"}}, chain_runs, "prog", false},
        {"a missing end", {{"f0", "->f1"}, {"f1", "->gone"}}, chain_runs, "", false},
        {"the maker ends it", {{"f0", "->f1"}, {"f1", "->m"}, {"m", "maker"}}, chain_runs, "m",
         true},
        {"a script's interpreter leads back", {{"f0", "->s"}, {"s", "#!$DIR/f0"}}, chain_loops,
         "", false},
        {"a script's interpreter further on",
         {{"f0", "->f1"}, {"f1", "->s"}, {"s", "#! $DIR/i -x"}, {"i", "->s"}}, chain_loops, "",
         false},
        {"a script of a plain interpreter",
         {{"f0", "->f1"}, {"f1", "->s"}, {"s", "#!/bin/sh"}}, chain_runs, "s", true},
        {"scripts that name each other",
         {{"f0", "->f1"}, {"f1", "->s"}, {"s", "#!$DIR/t"}, {"t", "#!$DIR/s"}}, chain_runs, "s",
         true},
        {"through a symbolic link, from the file's own directory",
         {{"f0", "->l"}, {"l", "@sub/f1"}, {"sub/f1", "->../prog"}, {"prog", "plain"}},
         chain_runs, "prog", true},
        {"a backslash in a stored path",
         {{"f0", "->f1"}, {"f1", "->sub\\prog"}, {"sub/prog", "plain"}}, chain_runs, "sub/prog",
         true},
        {"a doubled separator in front", {{"f0", "->f1"}, {"f1", "->//prog"}, {"prog", "plain"}},
         chain_runs, "prog", true},
        {"forty steps are a loop", forty, chain_loops, "", false},
        {"thirty-nine forwarders run", thirty_nine, chain_runs, "f41", true},
        // Only the running program itself is passed over: the kernel's check reads no
        // file's format.
        {"a damaged forwarder between",
         {{"f0", "->f1"}, {"f1", "etrel->prog"}, {"prog", "plain"}}, chain_runs, "prog", false},
        {"a forwarder of another build between",
         {{"f0", "->f1"}, {"f1", "rebuilt->prog"}, {"prog", "plain"}}, chain_runs, "prog",
         false},
        {"a forwarder cut short between",
         {{"f0", "->f1"}, {"f1", "->f2"}, {"f2", "cut->prog"}, {"prog", "plain"}}, chain_runs,
         area_in_cut ? "prog" : "f2", !area_in_cut},
    };
    // The kernel's check (here, or refused by a filter or an emulator) decides for every
    // direct start.
    bool watched = linux_start_is_watched();
    int probe = open(FWDLET_FILE, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    char* argv[] = {const_cast<char*>("f0"), nullptr};
    bool checked = linux_exec_check(probe, argv, environ) == 0;
    close(probe);
    std::string own_front = fwdlet.substr(0, walk_front_bytes);
    for (const chain_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        for (const auto& [name, what] : c.files)
            make(name, what);
        std::string self = dir + "/f0";
        std::string stored = c.files[0].second.substr(2);
        std::optional<std::string> first = resolve_target(self, stored);
        ASSERT_TRUE(first);
        std::string expected_end = *c.end ? dir + "/" + c.end : "";
        bool expected_direct = c.direct && !watched && checked;

        std::string end;
        bool direct = false;
        int verdict = walk_chain(*first, self, argv, &end, &direct, nullptr);
        EXPECT_EQ(verdict, c.verdict);
        if (verdict == chain_runs) {
            EXPECT_EQ(end, expected_end);
            EXPECT_EQ(direct, expected_direct);
        }
#ifdef EARLY_WALK
        struct stat own;
        ASSERT_EQ(stat(self.c_str(), &own), 0);
        expect_early_walk(own, own_front, argv, *first, -1, nullptr, c.verdict, expected_end,
                          expected_direct, "the early start's walk");
        // As a forwarder's start walks it: the first file, and the next ones while the
        // chain stays in that directory, opened from the directory's handle.
        if (stored.find('/') == std::string::npos && stored != "." && stored != "..") {
            int handle = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(handle, 0);
            expect_early_walk(own, own_front, argv, *first, handle, stored.c_str(), c.verdict,
                              expected_end, expected_direct,
                              "the early start's walk from the handle");
            close(handle);
        }
#endif
    }
}

TEST_F(ChainWalk, TheMakersWalkKeepsEveryStep)
{
    make("f1", "->s");
    make("s", "#!" + dir + "/link-to-be");
    std::vector<std::pair<std::string, std::string>> passed;
    EXPECT_EQ(walk_chain(dir + "/f1", {}, nullptr, nullptr, nullptr, &passed),
              chain_runs);
    std::vector<std::pair<std::string, std::string>> expected = {
        {dir + "/f1", dir + "/f1"}, {dir + "/s", dir + "/s"},
        {dir + "/link-to-be", dir + "/link-to-be"}};
    EXPECT_EQ(passed, expected);
}

TEST(ScriptInterpreter, TheKernelsReading)
{
    struct {
        std::string line;
        // Text is compared with the bytes found; "" stands for the long name, of which only the
        // length is checked.
        const char* interpreter; // null: no script run through one
    } cases[] = {
        {"#!/bin/sh\n", "/bin/sh"},
        {"#! \t/bin/sh -e\n", "/bin/sh"},
        {"#!/bin/sh", "/bin/sh"},
        {"#!\n", nullptr},
        {"#!   \n", nullptr},
        {"# !/bin/sh\n", nullptr},
        {"\x7f" "ELF", nullptr},
        {"#!" + std::string(254, 'x'), nullptr},     // cut short by the kernel's 256 bytes
        {"#!" + std::string(253, 'x') + "\n", ""},   // fits: 253 x
    };
    for (const auto& c : cases) {
        unsigned long length = 0;
        // Both long lines are 256 bytes and get 44 more, so the buffer goes on past the kernel's
        // limit. Shorter lines stay unpadded, which keeps the case of a text ending without LF.
        std::string bytes = c.line + std::string(300, 'y').substr(0, c.line.size() >= 256 ? 44 : 0);
        long start = script_interpreter(reinterpret_cast<const unsigned char*>(bytes.data()),
                                        bytes.size(), length);
        if (!c.interpreter) {
            EXPECT_EQ(start, -1) << c.line;
        } else if (*c.interpreter) {
            // Must stop here on a negative start: cast to size_t it would be huge and substr would
            // throw.
            ASSERT_GE(start, 0) << c.line;
            EXPECT_EQ(bytes.substr(static_cast<std::size_t>(start), length), c.interpreter);
        } else {
            EXPECT_EQ(length, 253u) << c.line.size();
        }
    }
}

} // namespace
