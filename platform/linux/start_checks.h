// What a start of a file depends on besides the file's program that the kernel's own
// check of a start (linux_exec_check) does not tell: its set-id bits and security
// attributes, a mount that takes its links apart, a security module that moves a process
// to another domain at its start, and where the kernel says the running file lies. For
// the host layer and for the chain's walk, which runs before the C library is set up: so
// this code calls nothing but the system calls of calls.h; internal linkage, so that each
// user builds it with its own options.
#pragma once

#include "platform/linux/calls.h"

// Mount flags as fstatfs gives them (ST_*).
static constexpr long mount_flags_valid = 0x20;
static constexpr long mount_no_symlink_follow = 0x2000;

// Room for the names of a file's extended attributes while they are looked at; a file
// with more than this takes the careful way.
static constexpr unsigned long attribute_names_room = 1024;

// True when starting the open file `fd`, whose mode is `mode`, changes nothing of the
// process but its program where the kernel allows it at all: no set-user-id or
// set-group-id bit, no file capabilities or other security.* attribute, a mount without
// nosymfollow. (Whether it may be started, noexec and the caller's rights included, is
// the kernel's check; with no set-id bit and no capabilities, nosuid changes nothing.)
// `names` (of attribute_names_room bytes) holds its attribute names while they are
// looked at. False when any of it can't be told.
static inline bool linux_starts_unchanged(long fd, unsigned mode, char* names)
{
    if ((mode & 06000) != 0)
        return false;
    long flags = linux_mount_flags(fd);
    if (flags < 0 || (flags & mount_flags_valid) == 0 || (flags & mount_no_symlink_follow) != 0)
        return false;
    long size = linux_attribute_names(fd, names, attribute_names_room);
    if (size == -95) // EOPNOTSUPP: a filesystem without extended attributes
        size = 0;
    if (size < 0)
        return false;
    static constexpr char security[] = "security.";
    for (long at = 0; at < size;) {
        bool is_security = true;
        for (long i = 0; security[i] != '\0'; ++i)
            if (at + i >= size || names[at + i] != security[i]) {
                is_security = false;
                break;
            }
        if (is_security)
            return false;
        while (at < size && names[at] != '\0')
            ++at;
        ++at;
    }
    return true;
}

// Whether a security module may act on a start: 1 where the process has a context of one
// (SELinux, AppArmor, Smack), or that can't be told; 0 where none is active, as reading
// the process's context is then refused (EINVAL); -EMFILE where no handle was left to ask.
static inline long linux_start_watch()
{
    long fd = linux_open_for_reading("/proc/self/attr/current");
    if (fd == -24)
        return fd;
    if (fd < 0)
        return fd != -22 ? 1 : 0;
    char context[64];
    long got = linux_read_at(fd, context, sizeof context, 0);
    linux_close(fd);
    return got != -22 ? 1 : 0;
}

// True when a security module may act on a start, or that can't be told.
static inline bool linux_start_is_watched()
{
    return linux_start_watch() != 0;
}

// Writes to `scratch` (`size` + 2 bytes; it may be `name`) the name of the directory that
// holds `name` (`size` bytes, a full name): its text up to the last '/', then "." ("dir/."
// also stands for the root, "/"). The length up to that '/', or 0 when there is none.
static inline unsigned long linux_directory_of(const char* name, unsigned long size,
                                               char* scratch)
{
    unsigned long length = size;
    while (length > 0 && name[length - 1] != '/')
        --length;
    if (length == 0)
        return 0;
    for (unsigned long i = 0; i < length; ++i)
        scratch[i] = name[i];
    scratch[length] = '.';
    scratch[length + 1] = '\0';
    return length;
}

// True when the directory that holds `name` (`size` bytes, a full name the kernel gave for
// a file on the device `device`) lies on that device too. Where it does not, the name no
// longer leads to the file: its filesystem was detached (a lazy unmount), and the name
// now reads from the caller's tree. `scratch` holds the directory's name (`size` + 2
// bytes).
static inline bool linux_directory_on_device(const char* name, unsigned long size,
                                             unsigned long long device, char* scratch)
{
    linux_status status;
    return linux_directory_of(name, size, scratch) != 0 &&
           linux_status_of(scratch, true, status) == 0 && status.device == device;
}

// The same check on the directory `directory` (as linux_directory_of names it), for a
// start that goes on to take names from it: a handle of it (linux_open_directory's,
// close-on-exec) where it lies on `device`, else < 0. The kernel walks the directory's
// name once, for the check and for every name taken from the handle after it.
static inline long linux_open_directory_on_device(const char* directory,
                                                  unsigned long long device)
{
    long fd = linux_open_directory(directory);
    if (fd < 0)
        return fd;
    linux_status status;
    if (linux_status_of_handle(fd, status) == 0 && status.device == device)
        return fd;
    linux_close(fd);
    return -1;
}
