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

// Starts `argv` (argv[0] found as find_program finds it, a file without #! run by /bin/sh)
// with standard input reading `input`, the signals this process took over at their
// defaults, none blocked, and no handle but 0-2. 0 with the process in `child`, or the errno
// value of a failed start.
int spawn_with_input(char* const argv[], int input, pid_t& child);

// Starts /bin/sh -c `script` as spawn_with_input does.
int spawn_shell(std::string script, int input, pid_t& child);

// The mark more.com gives the environment of its pager (MORE_COM_PAGER_IN_USE): the pipe
// that feeds the pager, and how many pagers deep it is. Only a program whose standard input
// is that very pipe sees itself started as the pager, in a loop; the pager's own children
// (a shell escape, an editor) read other input and are not fooled.

// Marks the environment of what this process starts as fed by the pipe `fd`, `depth` deep.
// False when the mark can't be made.
bool mark_pager_pipe(int fd, int depth);

// True when this process's standard input is the pipe that its environment's mark names.
bool fed_by_marked_pipe();

// The depth its environment's mark gives, 0 without a mark of the right form.
int pager_mark_depth();
