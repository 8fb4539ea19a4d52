// The null device as a handle, for the host layer's own uses. Internal to the host layer.
#pragma once

// The null device opened with the open(2) `flags` (access and close-on-exec; never
// created, never truncated): the character device 1,3 or nothing, for a file in its place
// would gather what was to vanish and lose its own contents. -1 with errno set when it
// can't be opened, ENOENT when something else stands at its name.
int open_null_handle(int flags);
