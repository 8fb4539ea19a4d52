"""What the end-to-end scripts share: the questions they ask of the host, the place a
case's files go, the start as another user and a FUSE mount."""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time

NOBODY = 65534
SECCOMP_RUN = os.environ.get("SECCOMP_RUN")
# Set by run_case.py when no temporary directory could be found that another user may
# search: the reason a case that starts a program as another user skips.
UNSHARED = "OS2TOOLS_SCRATCH_UNSHARED"


def seccomp_works():
    """True when the seccomp runner can install its filter here (user-mode emulation can't)."""
    return bool(SECCOMP_RUN) and subprocess.run(
        [SECCOMP_RUN, "close_range=ENOSYS", "--", "true"], capture_output=True).returncode == 0


def tracer_works():
    return shutil.which("strace") and subprocess.run(
        ["strace", "-o", "/dev/null", "true"], capture_output=True).returncode == 0


def searchable_by_others(path):
    """True when a user with no claim on any directory from / down to `path` may search
    each of them (the mode's bit for others)."""
    path = os.path.realpath(path)
    while True:
        try:
            if not os.stat(path).st_mode & stat.S_IXOTH:
                return False
        except OSError:
            return False
        if path == "/":
            return True
        path = os.path.dirname(path)


def shared_temporary_base():
    """The first of TMPDIR, /var/tmp and /tmp that this user may write in and every user
    may search, or None."""
    for base in (tempfile.gettempdir(), "/var/tmp", "/tmp"):
        if os.path.isdir(base) and os.access(base, os.W_OK | os.X_OK) and \
                searchable_by_others(base):
            return base
    return None


def skip_unless_shared(test):
    """Skips `test`, with the reason, where its files are out of another user's reach."""
    if os.environ.get(UNSHARED):
        test.skipTest(os.environ[UNSHARED])


def drop_to(test, user):
    """A preexec_fn that starts the child as `user` (no groups; None: as it is), skipping
    `test` where its files are out of that user's reach."""
    if user is None:
        return None
    skip_unless_shared(test)

    def drop():
        os.setgroups([])
        os.setgid(user)
        os.setuid(user)
    return drop


def fuse_python():
    """A Python that has fusepy (Debian's python3-fusepy), or None."""
    for python in dict.fromkeys([sys.executable, "/usr/bin/python3"]):
        if python and os.path.exists(python) and subprocess.run(
                [python, "-c", "try:\n import fusepy\nexcept ImportError:\n import fuse"],
                capture_output=True, timeout=20).returncode == 0:
            return python
    return None


def fuse_mount(test, mount, server_args, log_path):
    """Mounts the FUSE filesystem that the Python `server_args` serve on the directory
    `mount` (their messages in `log_path`); unmounted, and the server ended, when the test
    ends. Skips the test, with the reason, where FUSE can't mount it."""
    if not os.path.exists("/dev/fuse"):
        test.skipTest("no /dev/fuse here")
    python = fuse_python()
    if not python:
        test.skipTest("no fusepy for a FUSE filesystem (Debian: python3-fusepy)")
    # Its messages go to a file: a pipe nobody reads could fill and stop the filesystem.
    log = open(log_path, "w+b")
    test.addCleanup(log.close)
    server = subprocess.Popen([python] + list(server_args), stdout=subprocess.DEVNULL,
                              stderr=log)

    def unmount():
        if os.path.ismount(mount):
            command = ["umount"] if os.geteuid() == 0 else ["fusermount", "-u"]
            subprocess.run(command + [mount], capture_output=True, timeout=20)
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait(timeout=10)

    test.addCleanup(unmount)
    deadline = time.time() + 10
    while not os.path.ismount(mount):
        if server.poll() is not None:
            log.seek(0)
            why = log.read(400).decode(errors="replace").strip().splitlines()
            # libfuse's own message comes first, Python's traceback after it.
            test.skipTest("FUSE can't mount here: " + (why[0] if why else "no message"))
        if time.time() > deadline:
            test.skipTest("FUSE can't mount here: no mount within 10 s")
        time.sleep(0.05)
    return mount
