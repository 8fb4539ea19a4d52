// The one program start, against the host: what a started program gets (its input, its
// handles, its signals, its session) and how a failed start is reported. Every started
// program is a /bin/sh script that writes what it saw to a file; every wait is bounded.
#include "platform/linux/calls.h"
#include "platform/linux/start.h"
#include "platform/runtime/process_state.h"

#include "tests/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/landlock.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

class Start : public ScratchDir {
protected:
    // Starts /bin/sh -c `script` with `flags`; the start's result.
    int start(const std::string& script, unsigned flags, int input, long& child,
              std::optional<int>& ended, long wait_ms = 0)
    {
        std::string text = script;
        char sh[] = "/bin/sh", dash_c[] = "-c";
        char* argv[] = {sh, dash_c, text.data(), nullptr};
        return start_program(sh, argv, flags, input, wait_ms, child, ended);
    }

    // What the file `name` in the scratch directory holds once it has `lines` lines, or
    // what it holds after 10 s.
    std::string written(const std::string& name, int lines = 1)
    {
        std::string path = dir + "/" + name, text;
        for (int tries = 0; tries < 1000; ++tries) {
            std::ifstream in(path);
            std::stringstream all;
            all << in.rdbuf();
            text = all.str();
            if (std::count(text.begin(), text.end(), '\n') >= lines)
                return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return text;
    }

    // The hexadecimal mask of `field` (SigIgn, SigBlk, ...) in a copy of /proc/PID/status.
    static unsigned long long mask_in(const std::string& status, const std::string& field)
    {
        std::size_t at = status.find(field + ":");
        if (at == std::string::npos)
            return ~0ULL;
        return std::stoull(status.substr(at + field.size() + 1), nullptr, 16);
    }

    // Waits for `child`, at most 10 s; its wait status, or -1.
    static int reap(long child)
    {
        int status;
        return wait_for_child_within(child, 10000, status) ? status : -1;
    }
};

TEST_F(Start, AFailedStepGivesItsErrorNumber)
{
    std::string missing = dir + "/missing", plain = dir + "/plain", garbage = dir + "/garbage";
    std::ofstream(plain) << "exit 0\n";
    chmod(plain.c_str(), 0644);
    std::ofstream(garbage) << "exit 3\n"; // no #! line: no program for the kernel
    chmod(garbage.c_str(), 0755);
    struct {
        std::string path;
        unsigned flags;
        int error;
    } cases[] = {
        {missing, 0, ENOENT},
        {plain, 0, EACCES},
        {garbage, 0, ENOEXEC},
        {dir, 0, EACCES},
        {missing, start_detached | start_null_handles, ENOENT},
        {garbage, start_detached, ENOEXEC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " flags " + std::to_string(c.flags));
        char* argv[] = {const_cast<char*>(c.path.c_str()), nullptr};
        long child = -1;
        std::optional<int> ended;
        EXPECT_EQ(start_program(c.path.c_str(), argv, c.flags, -1, 0, child, ended), c.error);
        EXPECT_FALSE(ended);
    }
    // The same file with the script fallback runs as a /bin/sh script.
    char* argv[] = {garbage.data(), nullptr};
    long child = -1;
    std::optional<int> ended;
    ASSERT_EQ(start_program(garbage.c_str(), argv, start_script_fallback, -1, 0, child, ended),
              0);
    EXPECT_EQ(exit_status_of(reap(child)), 3);
}

// The script fallback takes only what reads as text: no ELF magic at the start, no NUL byte
// in the first line as far as its first 80 bytes.
TEST_F(Start, TheScriptFallbackTakesOnlyText)
{
    std::string elf("\x7f" "ELF\x02\x01\x01", 7);
    elf += std::string(9, '\0') + std::string("\x02\x00\xef\xbe", 4); // machine 0xBEEF
    std::string long_comment = "#" + std::string(79, 'x');
    struct {
        const char* what;
        std::string text;
        bool script;
    } cases[] = {
        {"text", "exit 3\n", true},
        {"empty", "", true},
        {"NUL after the first line", "exit 3\n" + std::string(4, '\0'), true},
        {"NUL past 80 bytes of the first line", long_comment + std::string(1, '\0') + "\nexit 3\n",
         true},
        {"ELF header", elf + std::string(48, '\0'), false},
        {"ELF magic before text", "\x7f" "ELF\nexit 3\n", false},
        {"NUL in the first line", std::string("exit 3\0\n", 8), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir + "/candidate";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        chmod(path.c_str(), 0755);
        char* argv[] = {path.data(), nullptr};
        long child = -1;
        std::optional<int> ended;
        int error = start_program(path.c_str(), argv, start_script_fallback, -1, 0, child, ended);
        if (c.script) {
            ASSERT_EQ(error, 0);
            EXPECT_EQ(exit_status_of(reap(child)), c.text.empty() ? 0 : 3);
        } else {
            EXPECT_EQ(error, ENOEXEC);
        }
    }
}

TEST_F(Start, TheProgramReadsTheInputPipeAndHoldsNoOtherHandle)
{
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    int stray = open("/dev/null", O_RDONLY); // not close-on-exec: the start must see to it
    ASSERT_GT(stray, 2);
    long child = -1;
    std::optional<int> ended;
    ASSERT_EQ(start("cd " + dir + " && cat > in && ls /proc/self/fd > fds", 0, ends[0], child,
                    ended),
              0);
    close(ends[0]);
    close(stray);
    ASSERT_EQ(write(ends[1], "through\n", 8), 8);
    close(ends[1]);
    ASSERT_GT(child, 0);
    EXPECT_EQ(exit_status_of(reap(child)), 0);
    EXPECT_EQ(written("in"), "through\n");
    // ls's own listing handle is the one beyond 0-2.
    EXPECT_EQ(written("fds", 4), "0\n1\n2\n3\n");
}

TEST_F(Start, ADetachedProgramHasASessionTheNullDeviceAndOnlyTheDefaultSignals)
{
    // The caller's state: an ignored signal, a blocked one.
    struct sigaction ignore {}, old_hup;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGHUP, &ignore, &old_hup);
    sigset_t usr1, old_mask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigprocmask(SIG_BLOCK, &usr1, &old_mask);
    const std::string report = "cat /proc/self/status > status; readlink /proc/self/fd/2 > out"
                               "; cut -d' ' -f6 /proc/self/stat >> out";
    for (unsigned flags : {0U, unsigned(start_detached | start_null_handles)}) {
        SCOPED_TRACE("flags " + std::to_string(flags));
        std::filesystem::remove(dir + "/out");
        std::filesystem::remove(dir + "/status");
        long child = -1;
        std::optional<int> ended;
        ASSERT_EQ(start("cd " + dir + " && { " + report + "; }", flags, -1, child, ended), 0);
        std::string out = written("out", 2), status = written("status", 10);
        bool detached = flags != 0;
        if (detached) {
            EXPECT_EQ(child, 0) << "nobody's child";
            EXPECT_EQ(out.substr(0, out.find('\n')), "/dev/null");
        } else {
            EXPECT_EQ(exit_status_of(reap(child)), 0);
        }
        // A session of its own (led by the middle process, which has ended, so that the
        // program never gets a terminal by opening one), or the caller's.
        long session = std::stol(out.substr(out.find('\n') + 1));
        EXPECT_EQ(session != getsid(0), detached) << out;
        // What the caller ignored: kept behind a plain start, reset in a session.
        unsigned long long hup = 1ULL << (SIGHUP - 1);
        EXPECT_EQ((mask_in(status, "SigIgn") & hup) != 0, !detached) << status;
    }
    // The caller's mask too, seen by a program that does not change it as a shell does.
    int file = open((dir + "/plain").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int saved = dup(1);
    ASSERT_EQ(dup2(file, 1), 1);
    close(file);
    char cat[] = "/bin/cat", status_file[] = "/proc/self/status";
    char* argv[] = {cat, status_file, nullptr};
    long child = -1;
    std::optional<int> ended;
    int error = start_program(cat, argv, 0, -1, 0, child, ended);
    dup2(saved, 1);
    close(saved);
    ASSERT_EQ(error, 0);
    EXPECT_EQ(exit_status_of(reap(child)), 0);
    std::string status = written("plain", 10);
    EXPECT_NE(mask_in(status, "SigBlk") & (1ULL << (SIGUSR1 - 1)), 0U) << status;
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGHUP, &old_hup, nullptr);
}

TEST_F(Start, ADetachedStartWaitsForAQuickEndOnlyWhenAsked)
{
    struct {
        const char* script;
        long wait_ms;
        std::optional<int> code;
    } cases[] = {
        {"exit 7", 5000, 7},
        {"exit 7", 0, std::nullopt},
        {"sleep 3", 100, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.script) + " wait " + std::to_string(c.wait_ms));
        long child = -1;
        std::optional<int> ended;
        auto begin = std::chrono::steady_clock::now();
        ASSERT_EQ(start(c.script, start_detached | start_null_handles, -1, child, ended,
                        c.wait_ms),
                  0);
        auto took = std::chrono::steady_clock::now() - begin;
        EXPECT_LT(took, std::chrono::milliseconds(2000)) << "the start waited past its limit";
        ASSERT_EQ(ended.has_value(), c.code.has_value());
        if (ended) {
            EXPECT_EQ(exit_status_of(*ended), *c.code);
        }
    }
}

// A program on PATH is one the kernel would start: where a sandbox forbids starting the
// first of two, the lookup goes on to the second, as an exec by each name would.
TEST_F(Start, TheLookupTakesThePathEntryTheKernelWouldStart)
{
    for (const char* part : {"/a", "/b"}) {
        std::filesystem::create_directory(dir + part);
        std::ofstream(dir + part + "/tool") << "#!/bin/sh\n";
        chmod((dir + part + "/tool").c_str(), 0755);
    }
    std::string path = dir + "/a:" + dir + "/b";
    for (bool sandboxed : {false, true}) {
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        pid_t child = fork();
        if (child == 0) {
            // Executing only beneath b: an answer, or why the kernel can't be asked.
            int probe = open("/bin/sh", O_PATH | O_CLOEXEC);
            char sh[] = "/bin/sh";
            char* probe_argv[] = {sh, nullptr};
            long check = linux_exec_check(probe, probe_argv, environ);
            bool checked = check != -EINVAL && check != -ENOSYS && check != -EPERM;
            const char* found =
                checked ? "-no Landlock here" : "-no exec check (AT_EXECVE_CHECK) here";
            landlock_ruleset_attr attributes = {};
            attributes.handled_access_fs = LANDLOCK_ACCESS_FS_EXECUTE;
            long ruleset = sandboxed ? syscall(SYS_landlock_create_ruleset, &attributes,
                                               sizeof attributes, 0)
                                     : 0;
            landlock_path_beneath_attr beneath = {};
            beneath.allowed_access = LANDLOCK_ACCESS_FS_EXECUTE;
            beneath.parent_fd = open((dir + "/b").c_str(), O_PATH | O_CLOEXEC);
            bool restricted =
                !sandboxed ||
                (checked && ruleset >= 0 &&
                 syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath,
                         0) == 0 &&
                 prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                 syscall(SYS_landlock_restrict_self, ruleset, 0) == 0);
            setenv("PATH", path.c_str(), 1);
            std::string answer = restricted ? find_program("tool", false).value_or("") : found;
            (void)!write(report[1], answer.data(), answer.size());
            _exit(0);
        }
        close(report[1]);
        char text[4096];
        ssize_t got = read(report[0], text, sizeof text);
        close(report[0]);
        ASSERT_EQ(reap(child), 0);
        std::string answer(text, got > 0 ? static_cast<std::size_t>(got) : 0);
        if (answer.compare(0, 1, "-") == 0)
            GTEST_SKIP() << answer.substr(1);
        EXPECT_EQ(answer, dir + (sandboxed ? "/b/tool" : "/a/tool")) << sandboxed;
    }
}

TEST(WaitWithin, EndsWhenTheChildEndsOrTheTimeIsUp)
{
    pid_t quick = fork();
    if (quick == 0)
        _exit(5);
    int status = 0;
    ASSERT_TRUE(wait_for_child_within(quick, 10000, status));
    EXPECT_EQ(exit_status_of(status), 5);
    pid_t slow = fork();
    if (slow == 0) {
        usleep(2000000);
        _exit(0);
    }
    EXPECT_FALSE(wait_for_child_within(slow, 50, status));
    kill(slow, SIGKILL);
    ASSERT_TRUE(wait_for_child_within(slow, 10000, status));
    EXPECT_EQ(ending_signal_of(status), SIGKILL);
    EXPECT_EQ(exit_status_of(status), -1);
}

} // namespace
