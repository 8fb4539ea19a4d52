// The null device. Served by the host layer alone; the OS/2 model replaces none of it.
#pragma once

#include <cstdio>

// Opens the null device for writing (never creating a file in its place); null when it
// can't.
std::FILE* open_null_device();
