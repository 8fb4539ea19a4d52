// Copying the rest of one handle into another. Served by the host layer alone; the OS/2
// model replaces none of it.
#pragma once

// Copies the rest of `in_fd` to `out_fd`: inside the kernel where it can, else through a
// buffer, writing whatever each read gives before the next read can wait. Returns the bytes
// copied, or -1 with errno set; a caught stop signal ends it with EINTR, a reader of
// `out_fd` that goes away while the input is idle with EPIPE, a buffer that can't be had
// with ENOMEM.
long long copy_file_data(int in_fd, int out_fd);
