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

// Copies the rest of `in` into `pipe`, a text-mode stream from open_pipe, as folding each
// CR LF of it into LF and then the text mode would, in one pass (each LF reaches the
// command with one CR before it, every other byte as it is). What has been read reaches the
// command before a read can wait. 0, or -1 with errno set: EPIPE when the command has
// stopped reading, EINTR for a caught stop signal.
int copy_folded(int in, std::FILE* pipe);
