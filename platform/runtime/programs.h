// The running program and the program that replaces it. Served on Linux by
// platform/linux/programs.cpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Runs `path` with `argv` (argv[0] included) in place of this process, which then ends as
// it ends; returns only when it can't start, with -1.
int run_in_place(const char* path, char* const argv[]);

// Full name of the file the running program was started from (the kernel marks one that
// has since been replaced " (deleted)"; its directory is still the one started from);
// without /proc, the name it was started by, made absolute and resolved through every
// symbolic link, but never for a set-id start, whose caller chose that name. The empty
// text when neither, or for a file in no directory (a memfd).
std::string own_executable();

// A name that opens the very file the running program was started from: /proc/self/exe,
// or without /proc, own_executable().
std::string own_image_file();

// True when `path` (symbolic links followed) is the file the running program runs from: the
// one the kernel started, or, as under user-mode emulation, the one its link names.
bool runs_from(std::string_view path);

// How start_reading takes its command.
enum class command_form {
    words, // a program (found on PATH; a text file without #! run by /bin/sh) and its
           // arguments
    shell, // one text that /bin/sh -c runs as it is written
};

// Starts `command` with its standard input reading the handle `input`: the signals this
// process took over at their defaults, the rest (what its caller ignored, the mask) as the
// caller left them, and no handle but 0-2. 0 with the process in `child`, or the errno value
// of a failed start (ENOENT for an empty command or a program that can't be found).
int start_reading(const std::vector<std::string>& command, command_form form, int input,
                  long& child);

// Sets the environment variable `name` to `value` for this process and what it starts.
// False when it can't.
bool set_environment(const char* name, const std::string& value);
