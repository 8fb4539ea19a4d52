// The host layer: full names as the kernel resolves them, and the copy that replaces whole.
#include "forwarding/chain_names.h"
#include "platform/linux/atomic_file.h"
#include "platform/os2/path_info.h"
#include "platform/os2/copy.h"
#include "platform/os2/code_page.h"
#include "platform/runtime/io.h"
#include "platform/runtime/replace.h"
#include "platform/text/walk.h"

#include "tests/environment.h"
#include "tests/scratch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Each test gets its own empty `dir`. `write` and `read` take names relative to it, while `full`
// passes its name on unchanged, so a relative one there depends on the process's current
// directory.
class HostFiles : public ScratchDir {
protected:
    void write(const std::string& name, const std::string& text)
    {
        // The unnamed stream closes at the end of the statement, so the whole text is in the file
        // before the next call looks at it. An existing file is truncated.
        std::ofstream(dir + "/" + name, std::ios::binary) << text;
    }
    std::string read(const std::string& name)
    {
        // A file that can't be opened reads as an empty string, so a missing file and an empty one
        // look alike here.
        std::ifstream in(dir + "/" + name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Gives "" on any error, and the code through `rc` when the caller passes one. The limit is
    // fixed at 260 bytes, well below this host's CCHMAXPATH, so that the length tests can reach it
    // with short names.
    std::string full(const std::string& name, APIRET* rc = nullptr)
    {
        std::string out;
        APIRET got = DosQueryPathInfo(name, FIL_QUERYFULLNAME, out, 260);
        if (rc)
            *rc = got;
        return got == NO_ERROR ? out : "";
    }
};

TEST_F(HostFiles, FullNames)
{
    ASSERT_EQ(mkdir((dir + "/real").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/real/sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("real/sub", (dir + "/link").c_str()), 0);
    // Nothing exists at real/sub/file. The link still has a full name, because a last component is
    // not followed.
    ASSERT_EQ(symlink("real/sub/file", (dir + "/filelink").c_str()), 0);
    // The relative cases resolve from the process's current directory. As `dir` holds no links
    // itself, the expected names can be built by joining onto it.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    struct {
        std::string name;
        std::string expected;
    } cases[] = {
        {"a.exe", dir + "/a.exe"},
        {dir + "/real/./sub/../x", dir + "/real/x"},
        {"real\\sub\\y", dir + "/real/sub/y"},
        {"link/z", dir + "/real/sub/z"},
        // '..' after a link climbs from where the link leads, as the kernel does.
        {"link/../w", dir + "/real/w"},
        // The last component is kept as named, a link too; with a trailing '/' it resolves.
        {"filelink", dir + "/filelink"},
        {"link", dir + "/link"},
        {"link/", dir + "/real/sub"},
        {"link/.", dir + "/real/sub"},
        // Missing parts are taken as written.
        {"no/such/../dir/f", dir + "/no/dir/f"},
        {dir + "//real///q", dir + "/real/q"},
        {"C:x", dir + "/C:x"},
        {"/../..", "/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(full(c.name), c.expected) << c.name;
}

TEST_F(HostFiles, FullNameErrors)
{
    APIRET rc = 0;
    full("", &rc);
    EXPECT_EQ(rc, ERROR_INVALID_NAME);
    // 260 bytes with the NUL is the limit asked for here.
    full("/" + std::string(200, 'x') + "/" + std::string(58, 'x'), &rc);
    // The name is 1 + 200 + 1 + 58 = 260 bytes, which makes 261 with the NUL, one too many. With
    // 57 in the last part it is 259 and just fits.
    EXPECT_EQ(rc, ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(full("/" + std::string(200, 'x') + "/" + std::string(57, 'x'), &rc).size(), 259u);
    // A component of up to 255 bytes, as the host allows.
    full("/" + std::string(256, 'x'), &rc);
    // The whole name is only 257 bytes, within the 260 asked for, so it is the component's own
    // length that fails it.
    EXPECT_EQ(rc, ERROR_FILENAME_EXCED_RANGE);
    EXPECT_EQ(full("/" + std::string(255, 'x'), &rc).size(), 256u);
    // Past the host's full-name limit, whatever the length asked for.
    std::string deep;
    // Twenty parts of 201 bytes make 4020, which fits in 4096 with its NUL. One more part makes
    // 4221, which does not.
    for (int i = 0; i < 20; ++i)
        deep += "/" + std::string(200, 'd');
    std::string out;
    EXPECT_EQ(DosQueryPathInfo(deep, FIL_QUERYFULLNAME, out, CCHMAXPATH), NO_ERROR);
    EXPECT_EQ(DosQueryPathInfo(deep + "/" + std::string(200, 'd'), FIL_QUERYFULLNAME, out,
                               CCHMAXPATH),
              ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(CCHMAXPATH, 4096u);
    EXPECT_EQ(CCHMAXPATHCOMP, 256u);
    // The link names itself, so following it never ends. The test asks only for some error, not a
    // particular code.
    ASSERT_EQ(symlink("loop", (dir + "/loop").c_str()), 0);
    full(dir + "/loop/x", &rc);
    EXPECT_NE(rc, NO_ERROR);
}

// A stored path walked from a directory's handle names what the join's full name names,
// and the name it gives from the directory opens that file from the handle.
TEST_F(HostFiles, FullNamesFromADirectoryHandle)
{
    // The third name is a single directory with a backslash in its name, used to show that a
    // backslash is not a separator in every stored path.
    for (const char* made : {"/a", "/a/b", "/a/b/c", "/x\\y", "/other"})
        ASSERT_EQ(mkdir((dir + made).c_str(), 0755), 0);
    // Each link leads the walk somewhere else: `down` deeper below the start, `top` to an absolute
    // name above it, and `out` up three levels from a/b/c and across to `other`.
    ASSERT_EQ(symlink("b/c", (dir + "/a/down").c_str()), 0);
    ASSERT_EQ(symlink(dir.c_str(), (dir + "/a/b/top").c_str()), 0);
    ASSERT_EQ(symlink("../../../other", (dir + "/a/b/c/out").c_str()), 0);
    for (const char* file : {"/a/t", "/a/b/c/t", "/x\\y/t", "/other/t"})
        write(file + 1, "t");
    std::string base = dir + "/a";
    // O_PATH gives a handle that can stand for the directory in calls such as fstatat but can't be
    // used to read it.
    long at = open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(at, 0);
    struct {
        // `stored` is the path to walk, `full` the name expected from the root, and `relative` the
        // name expected from the handle. In these cases a path with backslashes alone is split at
        // them, while one that also has '/' keeps them as part of a name.
        std::string stored, full, relative;
    } cases[] = {
        {"t", dir + "/a/t", "t"},
        {"b/./c/t", dir + "/a/b/c/t", "b/c/t"},
        {"b\\c\\t", dir + "/a/b/c/t", "b/c/t"},
        {"../x\\y/t", dir + "/x\\y/t", "../x\\y/t"},
        {"down/t", dir + "/a/b/c/t", "b/c/t"},
        {"down/out/t", dir + "/other/t", "../other/t"},
        {"b/top/other/t", dir + "/other/t", "../other/t"},
        {"b/..", dir + "/a", "."},
        {"/abs/t", dir + "/a/abs/t", "abs/t"}, // a separator at its front joins
    };
    std::vector<char> walk(walk_room), relative(stored_room), directory(name_room + 2),
        full(name_room);
    for (const auto& c : cases) {
        // The buffer goes in holding the directory's name and a '/', and comes back holding the
        // full name, so it must be filled again for each case.
        std::vector<char> out(name_room);
        std::copy(base.begin(), base.end(), out.begin());
        out[base.size()] = '/';
        long got = from_directory_handle(at, out.data(), base.size(), c.stored.data(),
                                         c.stored.size(), relative.data(), full.data(),
                                         walk.data());
        ASSERT_GT(got, 0) << c.stored;
        EXPECT_EQ(std::string(out.data(), static_cast<std::size_t>(got)), c.full) << c.stored;
        // `out` is read by the length returned, but `relative` has no length of its own and must
        // end in a NUL.
        EXPECT_EQ(std::string(relative.data()), c.relative) << c.stored;
        struct stat by_handle, named;
        // a/abs/t was never made, so that case checks only the names. For the others the inode
        // numbers show that both names reach the same file.
        if (stat(c.full.c_str(), &named) == 0) {
            ASSERT_EQ(fstatat(static_cast<int>(at), relative.data(), &by_handle, 0), 0);
            EXPECT_EQ(by_handle.st_ino, named.st_ino) << c.stored;
        }
        std::vector<char> joined(name_room);
        // The second route starts from a file's name instead of a handle. `fwd` need not exist:
        // only its directory counts, and the result must match the first route's.
        std::string from = base + "/fwd";
        long by_name = from_directory_of(from.data(), from.size(), c.stored.data(),
                                         c.stored.size(), joined.data(), directory.data(),
                                         walk.data(), walk.size());
        EXPECT_EQ(std::string(joined.data(), static_cast<std::size_t>(by_name)), c.full)
            << c.stored;
    }
    // The directory's name is left as it was where the walk fails.
    std::string deep = "b/" + std::string(256, 'n');
    // `b` exists, so the failure comes from the second component, whose 256 bytes are one more
    // than a component may have.
    std::vector<char> out(name_room);
    std::copy(base.begin(), base.end(), out.begin());
    out[base.size()] = '/';
    EXPECT_EQ(from_directory_handle(at, out.data(), base.size(), deep.data(), deep.size(),
                                    relative.data(), full.data(), walk.data()),
              -1);
    // The comparison takes in the '/' after the name, so the prefix as a whole must survive.
    EXPECT_EQ(std::string(out.data(), base.size() + 1), base + "/");
    close(static_cast<int>(at));
}

// A chain of symbolic links as long as a walk may take resolves; one more is a loop.
TEST_F(HostFiles, WalkBoundIsALoop)
{
    std::filesystem::create_directory(dir + "/tree");
    std::string previous = "tree";
    // t1 leads to tree, t2 to t1 and so on, so resolving tN follows N links. The loop makes one
    // link more than the walk allows.
    for (int i = 1; i <= walk_limit + 1; ++i) {
        std::string name = "t" + std::to_string(i);
        ASSERT_EQ(symlink(previous.c_str(), (dir + "/" + name).c_str()), 0);
        previous = name;
    }
    std::string full;
    // The "/x" puts the link before the last component, where it has to be followed. Named alone,
    // it would be kept as it is.
    EXPECT_EQ(DosQueryPathInfo(dir + "/t" + std::to_string(walk_limit) + "/x",
                               FIL_QUERYFULLNAME, full, 4096),
              NO_ERROR);
    EXPECT_EQ(full, dir + "/tree/x");
    EXPECT_NE(DosQueryPathInfo(dir + "/t" + std::to_string(walk_limit + 1) + "/x",
                               FIL_QUERYFULLNAME, full, 4096),
              NO_ERROR);
}

TEST_F(HostFiles, CopyKeepsContentsModeAndTime)
{
    // The different ending shows up a copy that stops short or repeats a block of the equal bytes
    // before it.
    write("src", std::string(300000, 'q') + "end");
    ASSERT_EQ(chmod((dir + "/src").c_str(), 0751), 0);
    struct timespec times[2] = {{1000000000, 0}, {1234567890, 0}};
    // The times are set after the write, which would have changed them. The second entry is the
    // modification time, the one checked below.
    ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/src").c_str(), times, 0), 0);
    write("dest", "old");
    ASSERT_EQ(DosCopy(dir + "/src", dir + "/dest", DCPY_EXISTING), NO_ERROR);
    EXPECT_EQ(read("dest"), read("src"));
    struct stat status;
    ASSERT_EQ(stat((dir + "/dest").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0751u);
    EXPECT_EQ(status.st_mtim.tv_sec, 1234567890);
}

TEST_F(HostFiles, CopyReplacesALinkInsteadOfWritingThroughIt)
{
    write("src", "new");
    write("victim", "keep");
    ASSERT_EQ(symlink("victim", (dir + "/dest").c_str()), 0);
    ASSERT_EQ(DosCopy(dir + "/src", dir + "/dest", DCPY_EXISTING), NO_ERROR);
    EXPECT_EQ(read("victim"), "keep");
    struct stat status;
    // lstat looks at the name itself. With stat, a link still leading to `victim` would also pass
    // as a regular file.
    ASSERT_EQ(lstat((dir + "/dest").c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(read("dest"), "new");
}

TEST_F(HostFiles, CopyErrors)
{
    ASSERT_EQ(mkdir((dir + "/adir").c_str(), 0755), 0);
    write("src", "x");
    struct {
        std::string source, target;
        APIRET rc;
    } cases[] = {
        {dir + "/missing", dir + "/d1", ERROR_FILE_NOT_FOUND},
        {dir + "/src", dir + "/no/such/d2", ERROR_PATH_NOT_FOUND},
        {dir + "/adir", dir + "/d3", ERROR_ACCESS_DENIED},
        {dir + "/src", dir + "/adir", ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DosCopy(c.source, c.target, DCPY_EXISTING), c.rc) << c.source << " " << c.target;
    // Only `adir` and `src` may remain: no target was made and no temporary file was left.
    EXPECT_EQ(entries_in(dir), 2u)
        << "a failed copy left a file behind";
}

TEST_F(HostFiles, FailedCopyUnderSizeLimitLeavesTargetIntact)
{
    write("src", std::string(200000, 'n'));
    write("dest", "old contents");
    // The limit is set in a child because it holds for the whole process, and a lowered hard limit
    // can't normally be raised again.
    pid_t child = fork();
    if (child == 0) {
        struct rlimit limit = {65536, 65536};
        setrlimit(RLIMIT_FSIZE, &limit);
        // _exit ends the child without running the test program's exit handlers or flushing its
        // copied output buffers. The copy's result travels back as the exit status, which keeps
        // only the low 8 bits.
        _exit(static_cast<int>(DosCopy(dir + "/src", dir + "/dest", DCPY_EXISTING)));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Writing past the limit raises SIGXFSZ, which kills a process by default. The copy has to
    // come back with an error instead.
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(ERROR_DISK_FULL));
    EXPECT_EQ(read("dest"), "old contents");
    EXPECT_EQ(entries_in(dir), 2u);
}

TEST_F(HostFiles, ReplacedFileIsExecutableLessTheUmask)
{
    // A umask of 027 takes group write and all access for others from 0777, which leaves 0750.
    mode_t old = umask(027);
    const unsigned char data[] = "x";
    ASSERT_EQ(replace_file(dir + "/made", data, 1), 0);
    umask(old);
    struct stat status;
    ASSERT_EQ(stat((dir + "/made").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0750u);
}

} // namespace

namespace {

TEST_F(HostFiles, ReplacesAFileWithTheLongestName)
{
    // 255 bytes is the longest a component can be, so a temporary name made by adding to this one
    // would be too long to create.
    std::string name = dir + "/" + std::string(255, 'n');
    write(std::string(255, 'n'), "old");
    const unsigned char data[] = "new";
    ASSERT_EQ(replace_file(name, data, 3), 0);
    EXPECT_EQ(read(std::string(255, 'n')), "new");
    write("src", "copied");
    EXPECT_EQ(DosCopy(dir + "/src", name, DCPY_EXISTING), NO_ERROR);
    EXPECT_EQ(read(std::string(255, 'n')), "copied");
}

} // namespace

// A symbolic link anywhere in the directory named is refused (one there now was swapped in
// after the name was resolved), with openat2 and with the walk that stands in for it on
// kernels without it (the same test under seccomp_run).
TEST_F(HostFiles, ReplacementRefusesALinkInItsDirectory)
{
    std::filesystem::create_directories(dir + "/real/sub");
    // `early` is a link in the middle of the path, and `last` is one as the directory that
    // directly holds the file, so both positions are tried.
    ASSERT_EQ(symlink("real", (dir + "/early").c_str()), 0);
    ASSERT_EQ(symlink("sub", (dir + "/real/last").c_str()), 0);
    for (const char* name : {"/early/sub/t", "/real/last/t"}) {
        SCOPED_TRACE(name);
        std::string temp;
        int dir_fd = -1;
        // Cleared so that an ELOOP from an earlier call can't pass for this one's.
        errno = 0;
        EXPECT_EQ(open_beside(dir + name, 0644, dir_fd, temp), -1);
        EXPECT_EQ(errno, ELOOP);
    }
    std::string temp;
    int dir_fd = -1;
    // With no link in the way the three steps run in order: open_beside supplies the file, its
    // directory's handle and the temporary name, the contents are written, and commit_beside puts
    // them under the final name.
    int fd = open_beside(dir + "/real/sub/t", 0644, dir_fd, temp);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_TRUE(write_all(fd, "x", 1));
    ASSERT_EQ(commit_beside(fd, dir_fd, dir + "/real/sub/t", temp), 0);
    EXPECT_EQ(read("real/sub/t"), "x");
    // Just `t` is left, so no temporary name outlives the commit.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir + "/real/sub"), {}), 1);
}

TEST(HostCodePage, FromTheEnvironmentsLocale)
{
    // LC_ALL goes before LC_CTYPE, and that before LANG, with an empty value passed over. The
    // character set is the part after the '.', without any '@' modifier. With nothing set the page
    // is 367, as for C and POSIX, and an unknown set gives 850.
    struct {
        const char *lc_all, *lc_ctype, *lang;
        unsigned long page;
    } cases[] = {
        {nullptr, nullptr, "C.UTF-8", 1208},
        {nullptr, nullptr, "de_DE.utf8", 1208},
        {nullptr, nullptr, "en_US.ISO-8859-1", 819},
        {nullptr, nullptr, "de_DE.ISO-8859-15@euro", 923},
        {nullptr, "ja_JP.eucJP", "C.UTF-8", 954},
        {"C", "C.UTF-8", "C.UTF-8", 367},
        {"", "", "POSIX", 367},
        {nullptr, nullptr, nullptr, 367},
        {nullptr, nullptr, "xx_XX.NOSUCHSET", 850},
    };
    for (const auto& c : cases) {
        set_variables({{"LC_ALL", c.lc_all}, {"LC_CTYPE", c.lc_ctype}, {"LANG", c.lang}});
        // There is room for one page, and its size is passed in bytes.
        unsigned long pages[1] = {0}, length = 0;
        EXPECT_EQ(DosQueryCp(sizeof pages, pages, &length), NO_ERROR);
        EXPECT_EQ(pages[0], c.page) << (c.lang ? c.lang : "(no LANG)");
    }
    // The environment belongs to the whole process, so the last case's values are removed before
    // other tests run.
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"})
        unsetenv(name);
}
