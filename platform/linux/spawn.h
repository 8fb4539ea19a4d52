// Finding and starting programs on Linux; shared by the host layer and more.com.
#pragma once

#include <csignal>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

// The program `name` names ('\' taken as '/'): a name with a '/' as it is, else the first
// regular, executable file of that name in the PATH directories. With `or_denied`, a file
// that is there but not executable counts too, so that its start reports access denied;
// without, a name with a '/' must be an executable regular file. Nothing when none is.
std::optional<std::string> find_program(std::string_view name, bool or_denied);

// Starts `argv` (argv[0] looked up on PATH when it has no '/') with standard input reading
// `input`, the signals this process took over at their defaults and none blocked. 0 with
// the process in `child`, or the errno value of a failed start.
int spawn_with_input(char* const argv[], int input, pid_t& child);

// Starts /bin/sh -c `script` as spawn_with_input does.
int spawn_shell(std::string script, int input, pid_t& child);
