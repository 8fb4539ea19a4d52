// Finding and starting programs on Linux: the one start every caller of the host layer
// uses (the session start, the pipe to a command, the start of a program that reads a
// pipe). Internal to the host layer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The program `name` names, taken as this host's name as it is (a full name the platform
// gave, where a '\' a link's contents put in it is part of a component): a name with a '/'
// as it is, else the first regular, executable file of that name in the PATH directories.
// With `or_denied`, a file that is there but not executable counts too, so that its start
// reports access denied; without, a name with a '/' must be an executable regular file.
// Nothing when none is.
std::optional<std::string> find_host_program(std::string_view name, bool or_denied);

// As find_host_program, `name` as a user, a profile or a stored path gives it: its
// host_name.
std::optional<std::string> find_program(std::string_view name, bool or_denied);

// How start_program sets up what it starts; the flags combine. Without any, the program
// gets what the caller of this process set: only the signals this process itself moved off
// their defaults go back to them, and the signal mask stays as it is, as with a plain pipe.
enum start_flags : unsigned {
    // In a session of its own (setsid) and, by a second fork, nobody's child: the caller
    // has nothing to wait for. Every signal not at its default goes back to it, none blocked.
    start_detached = 1U << 0,
    // Standard input, output and error from the null device, which must be one.
    start_null_handles = 1U << 1,
    // A file that the kernel can't run and that has no #! line runs as a /bin/sh script,
    // as execvp does it, where it looks like text (no ELF magic at its start, no NUL byte
    // in its first line, up to 80 bytes); else its start fails with ENOEXEC.
    start_script_fallback = 1U << 2,
};

// Starts the program at `path` with `argv` (argv[0] included) and the environment of this
// process, set up as `flags` say, with standard input reading `input` (-1: this process's),
// no handle beyond 0-2, in the current directory. Each step of the child's set-up is
// async-signal-safe, and one that fails (setsid included) fails the start: its errno value
// comes back through a close-on-exec pipe. Returns 0 when the program was started, `child`
// then the process to wait for (0 for a detached start), or the errno value of the step
// that failed. A detached start with `wait_ms` above 0 waits that long for the program:
// when it ended by then, its wait status goes to `ended`.
int start_program(const char* path, char* const argv[], unsigned flags, int input,
                  long wait_ms, long& child, std::optional<int>& ended);
