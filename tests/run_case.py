"""Runs one case of an end-to-end script as a CTest entry of its own, so that what it
skips is seen: an entry all of whose cases skip (a case whose subtests all skip
included) ends with SKIP_STATUS, which CTest shows as skipped, and each of its skips'
reasons is printed as a label, which CTest lists in its summary; an entry that ran says
the reasons of the parts it skipped in its output only. The case has a temporary
directory, a home and XDG directories of its own; whatever it leaves there goes with the
entry, even when the entry is killed; a case still running after CASE_SECONDS fails
where it waits.

  run_case.py --list SCRIPT     the script's cases, Class.test_name, one a line
  run_case.py SCRIPT CASE       runs CASE (Class or Class.test_name) of SCRIPT
"""

import ast
import fcntl
import importlib.util
import os
import resource
import shutil
import signal
import sys
import tempfile
import unittest

import fixtures

SKIP_STATUS = 77
CASE_SECONDS = 300  # below CTest's own limit, which kills without a word


def list_cases(script):
    """Class.test_name for every test of every TestCase class the script defines, read
    from its source (the script needs the built programs to be imported)."""
    with open(script) as f:
        tree = ast.parse(f.read(), script)
    classes = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            bases = [ast.unparse(base) for base in node.bases]
            tests = [item.name for item in node.body
                     if isinstance(item, (ast.FunctionDef, ast.AsyncFunctionDef))
                     and item.name.startswith("test")]
            classes[node.name] = (bases, tests)

    def is_case(name, seen=()):
        bases, _ = classes[name]
        return any(base in ("unittest.TestCase", "TestCase") or
                   (base in classes and base not in seen and is_case(base, seen + (name,)))
                   for base in bases)

    def tests_of(name):
        bases, tests = classes[name]
        inherited = [test for base in bases if base in classes for test in tests_of(base)]
        return inherited + [test for test in tests if test not in inherited]

    return ["%s.%s" % (name, test) for name in classes if is_case(name)
            for test in tests_of(name)]


def scratch_directory():
    """A temporary directory for this entry alone, open to every user as /tmp is, removed
    when the entry ends however it ends: a process of its own, in a session of its own,
    waits for the entry's end (the pipe's last writer gone) and removes it. Cases start
    programs as another user, who must reach it: it goes in the first of TMPDIR, /var/tmp
    and /tmp that every user may search (a TMPDIR of mode 0700 is no such place), else in
    TMPDIR, and such a case then skips."""
    base = fixtures.shared_temporary_base()
    if base is None:
        os.environ[fixtures.UNSHARED] = ("no temporary directory that another user may "
                                         "search (TMPDIR, /var/tmp, /tmp)")
    scratch = tempfile.mkdtemp(prefix="os2tools-case-", dir=base)
    os.chmod(scratch, 0o1777)
    read_end, write_end = os.pipe()  # neither reaches a started program
    # The end kept here is moved far above the descriptors the cases use themselves.
    high = min(1000, resource.getrlimit(resource.RLIMIT_NOFILE)[0] - 1)
    kept = fcntl.fcntl(write_end, fcntl.F_DUPFD_CLOEXEC, high)
    os.close(write_end)
    write_end = kept
    if os.fork() == 0:
        try:
            os.close(write_end)
            os.setsid()
            null = os.open(os.devnull, os.O_RDWR)
            for fd in (0, 1, 2):
                os.dup2(null, fd)
            os.read(read_end, 1)
            shutil.rmtree(scratch, ignore_errors=True)
        finally:
            os._exit(0)
    os.close(read_end)
    return scratch


def still_running(signum, frame):
    raise TimeoutError("the case was still running after %d s: the traceback shows what it "
                       "waited for" % CASE_SECONDS)


def own_home(scratch):
    """A home and XDG base directories in `scratch` for every program the case starts, so
    that none writes into the home of whoever runs the tests (a browser's settings and
    crash reports, a desktop's caches)."""
    home = os.path.join(scratch, "home")
    runtime = os.path.join(scratch, "runtime")
    for directory in (home, runtime):
        os.mkdir(directory, 0o700)
    os.environ["HOME"] = home
    os.environ["XDG_CONFIG_HOME"] = os.path.join(home, ".config")
    os.environ["XDG_CACHE_HOME"] = os.path.join(home, ".cache")
    os.environ["XDG_RUNTIME_DIR"] = runtime


def run(script, case):
    scratch = scratch_directory()
    os.environ["TMPDIR"] = scratch
    os.environ["TMUX_TMPDIR"] = scratch
    own_home(scratch)
    tempfile.tempdir = None
    try:
        name = os.path.splitext(os.path.basename(script))[0]
        found = importlib.util.spec_from_file_location(name, script)
        module = importlib.util.module_from_spec(found)
        sys.modules[name] = module
        found.loader.exec_module(module)
        suite = unittest.defaultTestLoader.loadTestsFromName(case, module)
        signal.signal(signal.SIGALRM, still_running)
        signal.alarm(CASE_SECONDS)
        result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2,
                                         resultclass=CaseResult).run(suite)
        signal.alarm(0)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    sys.stdout.flush()
    if not result.wasSuccessful():
        return 1
    skipped = result.testsRun > 0 and all(result.wholly_skipped(test)
                                          for test in result.tests_run)
    # The labels count the entries ctest counts as skipped: a reason for a part of an entry
    # that ran is said in its output only.
    form = "<CTestLabel>skipped: %s</CTestLabel>" if skipped else "partly skipped: %s"
    for reason in sorted({reason for _, reason in result.skipped}):
        print(form % " ".join(reason.replace(";", ",").split()))
    return SKIP_STATUS if skipped else 0


class CaseResult(unittest.TextTestResult):
    """A test result that also tells which tests skipped as a whole: by a skip of their
    own, or by skips in subtests of which none passed."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.tests_run = []
        self.passed_subtests = set()

    def startTest(self, test):
        super().startTest(test)
        self.tests_run.append(test.id())

    def addSubTest(self, test, subtest, outcome):
        super().addSubTest(test, subtest, outcome)
        if outcome is None:
            self.passed_subtests.add(test.id())

    def wholly_skipped(self, test_id):
        ids = {test.id() for test, _ in self.skipped
               if not isinstance(test, unittest.case._SubTest)}
        in_subtests = {test.test_case.id() for test, _ in self.skipped
                       if isinstance(test, unittest.case._SubTest)}
        return test_id in ids or (test_id in in_subtests and test_id not in self.passed_subtests)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--list":
        print("\n".join(list_cases(sys.argv[2])))
        return 0
    if len(sys.argv) == 3:
        return run(sys.argv[1], sys.argv[2])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
