// What the fuzz targets share: their check, where their fixtures go, and the plain forms
// of the line-end rules that the fast code is held to.
#pragma once

#include "tests/plain_rules.h"

#include <cstdlib>
#include <string>

// Stops the run, so that libFuzzer keeps the input, when `condition` fails.
#define CHECK(condition) ((condition) ? (void)0 : std::abort())

// A name for mkstemp or mkdtemp from `pattern` in $TMPDIR (run.sh points it into the build
// tree), else in /tmp.
inline std::string temporary_name(const char* pattern)
{
    const char* directory = std::getenv("TMPDIR");
    return std::string(directory && *directory ? directory : "/tmp") + "/" + pattern;
}
