// The C runtime's popen and pclose: a command fed through a pipe, in text or binary mode.
// Served on Linux by platform/linux/pipe.cpp.
#pragma once

#include <cstdio>

// Starts `command` with a pipe to its standard input; `mode` "wt" turns each LF written into
// CR LF, "wb" passes bytes unchanged. Null with errno set when it can't start.
std::FILE* open_pipe(const char* command, const char* mode);

// Closes a stream from open_pipe and waits for the command; -1 only when the wait fails.
// While a command is to be waited for, SIGCHLD is at its default, whatever the caller set.
int close_pipe(std::FILE* pipe);
