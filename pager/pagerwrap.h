// pagerwrap: shows files or standard input through the system pager, or copies them
// straight into a redirected standard output.
#pragma once

#include <cstdio>
#include <string_view>

extern int help_flag;    // -h, -? or --help given
extern int version_flag; // --version or -v given
extern int stop_flag;    // -n or --lines without a usable value: parsing stopped

// Walks the arguments; with `page` 1 copies each named file (or standard input when none is
// named) to `out`. The last copy's result: 0, or negative from the copy that failed.
int scan_args(int page, int count, char* args[], std::FILE* out, int fold_crlf);

// Copies the file `name` ("-" for standard input) to `out`, turning CR LF into LF when
// `fold_crlf` is 1 (`out` then being the text-mode pipe, which sends each LF as CR LF).
// 0, or negative on failure.
int copy_stream(const char* name, std::FILE* out, int fold_crlf);

