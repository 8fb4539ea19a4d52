// Scratch directories for the tests that work on real files.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>

// The number of entries in the directory `dir`.
inline std::size_t entries_in(const std::string& dir)
{
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                                  std::filesystem::directory_iterator()));
}

// A fixture with a fresh scratch directory, removed afterwards; `dir` is its real name
// (/tmp may itself be a link).
class ScratchDir : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        char name[] = "/tmp/scratchXXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = std::filesystem::canonical(name).string();
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
};
