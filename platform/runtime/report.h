// The one way every program reports a failure: a single line, the program's name in front,
// written whole to the program's message stream. Served by the host layer alone.
#pragma once

#include <cstdio>
#include <string_view>

// Sends the messages after it to `stream` (null: they are dropped), each opening with
// `prefix` and ": " (nothing where `prefix` is empty). `prefix` must outlive the messages.
void set_reporting(std::FILE* stream, std::string_view prefix);

// Writes `text`, then `name` with its control bytes made visible, then `rest`, then a
// newline, as one line in one write: a name can neither steer the terminal nor forge a
// line, and the line stays whole beside another program's output.
void report(std::string_view text, std::string_view name = {}, std::string_view rest = {});

// Reports `text`, `name` and `after_name` as report() does, then the host's words for the
// error number `error` in parentheses and `end`: "prog: can't read input (reason)".
void report_error(std::string_view text, std::string_view name, int error,
                  std::string_view after_name = {}, std::string_view end = {});
