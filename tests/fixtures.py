"""What the end-to-end scripts share: the place a case's files go and the start as another
user."""

import os
import stat
import tempfile

NOBODY = 65534
# Set by run_case.py when no temporary directory could be found that another user may
# search: the reason a case that starts a program as another user skips.
UNSHARED = "OS2TOOLS_SCRATCH_UNSHARED"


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
