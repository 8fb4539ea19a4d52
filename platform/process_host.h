// Finding and starting programs on Linux; shared by the host layer and more.com.
#pragma once

#include <string>
#include <sys/types.h>

// The first regular, executable file called `name` in the PATH directories; failing that,
// when `or_denied`, the first such file that is not executable. Empty when there is none.
std::string search_path(const std::string& name, bool or_denied);

// Starts /bin/sh -c `script` with standard input reading `input`, the stop and pipe signals
// at their defaults and none blocked. 0 with the process in `child`, or an errno value.
int spawn_shell(std::string script, int input, pid_t& child);
