// The C runtime's view of names, drives and directories: what an OS/2 machine and this host
// differ in. Served on Linux by platform/linux/paths.cpp; the tests link the OS/2 model
// instead.
// Names a user gives to these calls may use '\' as a separator, as on OS/2.
#pragma once

#include "platform/os2/os2.h"
#include "platform/text/names.h"

#include <optional>
#include <string>
#include <string_view>

// Turns a name the platform gave (a full name, the running program's) into '/' form. OS/2
// gives '\' separators; this host gives '/' already, and a '\' in its names is part of a
// name (a directory called x\y), so there nothing changes.
void slashify(std::string& text);

// Turns a full name in '/' form into the form DosCopy takes: OS/2's '\' separators; on this
// host, the '/' form itself.
void to_backslashes(std::string& text);

// Kind of the object `name` names (symbolic links followed), or nothing when it has no status.
std::optional<file_kind> path_kind(std::string_view name);

// As path_kind, `full` being a full name as DosQueryPathInfo gave it, taken as the system's
// own: not formed again, so a '\' that a link's contents put in it stays part of a
// component, as the kernel takes it.
std::optional<file_kind> full_name_kind(std::string_view full);

// The file `name` names (symbolic links followed), checked as one another program is to be
// given by name. `name` is a full name as DosQueryPathInfo gave it (or, where none could be
// formed, the name as given), taken as the system's own: not formed again, so a '\' that a
// link's contents put in it stays part of a component. Its kind, or nothing when it has no status, `failure` then telling why
// (ERROR_FILE_NOT_FOUND when nothing is there: no such entry, or a part of the way that is
// no directory; else the OS/2 error number of the failed check, 4 for too many open
// files). With a kind, `shared` is a name that means that very file to every process:
// `name` itself; or, where `name` reaches the file through this process's own entries
// (its standard input as /dev/stdin, a handle of its own as /dev/fd/0), the file's own
// full name; empty where the file has no name that still leads to it.
std::optional<file_kind> path_kind_for_others(std::string_view name, std::string& shared,
                                              APIRET& failure);

// The current drive's letter, upper case.
char current_drive_letter();

// Makes the drive `drive_text` ("E:") current; 0, or -1 when there is no such drive.
int change_drive(std::string_view drive_text);

// The current directory of the current drive, or nothing.
std::optional<std::string> current_directory();

// The full name of the file `name` leads to, symbolic links followed in every part, the
// last one too; nothing when it can't be formed.
std::optional<std::string> real_name(std::string_view name);

// True when `name`, as a user gives it, can stand only for a directory: it ends in a
// separator, "." or "..". No file can be made, or opened as one, under such a name.
bool names_a_directory(std::string_view name);

// As names_a_directory, `full` being the full name DosQueryPathInfo gave for `name`, which
// tells, without forming it again, whether a '\' before the name's end separates.
bool names_a_directory(std::string_view name, std::string_view full);

// Makes `name` the current directory; 0 or -1.
int change_directory(std::string_view name);
