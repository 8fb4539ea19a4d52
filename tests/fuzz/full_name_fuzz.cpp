// Full names of arbitrary names in a small tree with symbolic links (a loop, an absolute
// one, one to a missing part) and a directory called a\b: the walk never reads or writes
// outside its buffers, gives a clean absolute name, and where the kernel resolves a name
// without '\', names the same file.
#include "platform/linux/full_name.h"
#include "tests/fuzz/fuzz_check.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

static std::string root;

// The tree goes when the fuzzer ends by itself; run.sh removes what a finding leaves.
static void remove_tree()
{
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::string name = temporary_name("full-name-fuzz-XXXXXX");
    CHECK(mkdtemp(name.data()) != nullptr);
    char real[PATH_MAX];
    CHECK(realpath(name.c_str(), real) != nullptr);
    root = real;
    std::atexit(remove_tree);
    for (const char* dir : {"/d", "/d/e", "/a\\b", "/a\\b/c"})
        CHECK(mkdir((root + dir).c_str(), 0755) == 0);
    CHECK(symlink("e", (root + "/d/up").c_str()) == 0);
    CHECK(symlink("../d", (root + "/d/e/back").c_str()) == 0);
    CHECK(symlink("loop", (root + "/loop").c_str()) == 0);
    CHECK(symlink("/", (root + "/top").c_str()) == 0);
    CHECK(symlink("missing/x", (root + "/dangling").c_str()) == 0);
    CHECK(symlink("a\\b", (root + "/lit").c_str()) == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 400)
        return 0;
    // The first byte picks the room for the result and whether the last part is followed.
    unsigned long out_room = 2 + data[0] % 128 * 4;
    bool follow_last = data[0] & 1;
    std::string name(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (name.find('\0') != std::string::npos)
        return 0;
    std::vector<char> out(out_room);
    std::vector<char> work(name.size() + full_name_link_room);
    long got = resolve_full_name(root.c_str(), name.data(), name.size(), follow_last, out.data(),
                                 out.size(), work.data(), work.size());
    if (got < 0) {
        CHECK(got == full_name_empty || got == full_name_too_long || got == full_name_link_loop ||
              got == full_name_component_too_long);
        CHECK(got != full_name_empty || name.empty());
        return 0;
    }
    std::string full(out.data(), static_cast<std::size_t>(got));
    CHECK(static_cast<unsigned long>(got) < out_room && out[static_cast<std::size_t>(got)] == '\0');
    CHECK(full[0] == '/');
    CHECK(full == "/" || full.back() != '/');
    CHECK(full.find("//") == std::string::npos);
    CHECK(full.find("/./") == std::string::npos && full.find("/../") == std::string::npos);
    if (name.find('\\') == std::string::npos) {
        std::string joined = name[0] == '/' ? name : root + "/" + name;
        char expected[PATH_MAX], actual[PATH_MAX];
        if (realpath(joined.c_str(), expected)) {
            CHECK(realpath(full.c_str(), actual) != nullptr);
            CHECK(std::string(expected) == actual);
        }
    }
    return 0;
}
