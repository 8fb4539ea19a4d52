"""Waits of the end-to-end tests that could block: each gives up after its seconds and
fails saying what it waited for."""

import errno
import os
import select
import time


def fail(seconds, what):
    raise AssertionError("waited %g s for %s" % (seconds, what))


def open_for_writing(fifo, seconds, what):
    """`fifo` opened for writing once a reader has it open (`what`)."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            fd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
            break
        except OSError as error:
            if error.errno != errno.ENXIO or time.monotonic() > deadline:
                fail(seconds, what)
            time.sleep(0.02)
    os.set_blocking(fd, True)
    return fd


def read_to_end(fd, seconds, what):
    """All that `fd` gives until its end (`what`)."""
    deadline = time.monotonic() + seconds
    data = b""
    while True:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            fail(seconds, what)
        chunk = os.read(fd, 1 << 16)
        if not chunk:
            return data
        data += chunk


def wait_for_exit(pid, seconds, what):
    """The wait status of child `pid` once it has ended (`what`)."""
    deadline = time.monotonic() + seconds
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return status
        if time.monotonic() > deadline:
            fail(seconds, what)
        time.sleep(0.02)
