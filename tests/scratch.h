// Scratch directories for the tests that work on real files.
#pragma once

#include <filesystem>
#include <iterator>
#include <string>

// The number of entries in the directory `dir`.
inline std::size_t entries_in(const std::string& dir)
{
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                                  std::filesystem::directory_iterator()));
}
