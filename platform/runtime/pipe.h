// The C runtime's popen and pclose: a command fed through a pipe, in text or binary mode;
// and the plain pipes a program feeds a child through. Served on Linux by
// platform/linux/pipe.cpp.
#pragma once

#include <cstdio>
#include <string>

// Starts `command` with a pipe to its standard input; `mode` "wt" turns each LF written into
// CR LF, "wb" passes bytes unchanged. The command's program is found by one rule for any
// command: on PATH, then beside the running program; it then runs through /bin/sh -c with
// its path quoted. Null with errno set when it can't start (ENOENT when it is not found).
// With `pipe_mark`, the name of an environment variable tied to a pipe (its value opens
// with pipe_identity of that pipe, then ':'): when it is tied to the pipe this process
// reads, the command gets it tied to its own pipe, the rest of it unchanged.
std::FILE* open_pipe(const char* command, const char* mode, const char* pipe_mark = nullptr);

// What close_pipe gives for a command that could not run.
inline constexpr int command_could_not_run = -2;

// Closes a stream from open_pipe and waits for the command: 0; -1 with errno set when that
// wait fails; command_could_not_run when the shell ended with 127 or 126 before the
// command read anything (a missing interpreter, a program for another machine, a loader
// that fails, a security module or a filter refusing it), which the start itself can't
// see: errno then says what the kernel says of starting the program found (its open, its
// exec check), and where it can't tell (or would start it), ENOENT for 127 and ENOEXEC for
// 126. The command's
// own status is not passed on. While a command is to be waited for, SIGCHLD is at its
// default, whatever the caller set.
int close_pipe(std::FILE* pipe);

// Copies the rest of `in` into `pipe`, a text-mode stream from open_pipe, as folding each
// CR LF of it into LF and then the text mode would, in one pass (each LF reaches the
// command with one CR before it, every other byte as it is). What has been read reaches the
// command before a read can wait. 0, or -1 with errno set: EPIPE when the command has
// stopped reading, EINTR for a caught ending signal.
int copy_folded(int in, std::FILE* pipe);

// Makes a pipe whose ends close at an exec and are numbered above the standard handles.
// False with errno set when it can't.
bool make_pipe(int& read_end, int& write_end);

// The bytes in the pipe `fd` (either end) not yet read, or -1.
long pipe_unread(int fd);

// How many bytes the pipe `fd` holds before a write waits.
long pipe_capacity(int fd);

// Which pipe `fd` is, as text ("DEVICE:INODE"); empty when it is no pipe.
std::string pipe_identity(int fd);
