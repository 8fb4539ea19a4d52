// Scratch directories for the tests that work on real files.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The number of entries in the directory `dir`.
inline std::size_t entries_in(const std::string& dir)
{
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                                  std::filesystem::directory_iterator()));
}

// True when a user with no claim on any directory from / down to `path` may search each.
inline bool searchable_by_others(const std::filesystem::path& path)
{
    std::error_code error;
    std::filesystem::path at = std::filesystem::canonical(path, error);
    if (error)
        return false;
    for (;; at = at.parent_path()) {
        struct stat info;
        if (stat(at.c_str(), &info) != 0 || !(info.st_mode & S_IXOTH))
            return false;
        if (at == at.parent_path())
            return true;
    }
}

// Where scratch directories go, by the rule of the end-to-end cases (tests/fixtures.py):
// the first of TMPDIR, /var/tmp and /tmp that this user may write in and every user may
// search, else the first this user may write in.
inline std::string scratch_base()
{
    std::vector<std::string> bases;
    if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && *tmpdir)
        bases.push_back(tmpdir);
    bases.insert(bases.end(), {"/var/tmp", "/tmp"});
    for (const std::string& base : bases)
        if (access(base.c_str(), W_OK | X_OK) == 0 && searchable_by_others(base))
            return base;
    for (const std::string& base : bases)
        if (access(base.c_str(), W_OK | X_OK) == 0)
            return base;
    return "/tmp";
}

// A fixture with a fresh scratch directory, removed afterwards; `dir` is its real name
// (the temporary directory may itself be a link).
class ScratchDir : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        std::string name = scratch_base() + "/scratchXXXXXX";
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir = std::filesystem::canonical(name).string();
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
};
