// What the fuzz targets share: their check, and the plain forms of the line-end rules
// that the fast code is held to.
#pragma once

#include "tests/plain_rules.h"

#include <cstdlib>

// Stops the run, so that libFuzzer keeps the input, when `condition` fails.
#define CHECK(condition) ((condition) ? (void)0 : std::abort())
