#!/usr/bin/env python3
"""The one program start end to end: browsedoc's session start and pagerwrap's pipe to
more.com, with the steps of the start refused by a seccomp filter, and a more.com that the
shell cannot run."""

import os
import shutil
import subprocess
import tempfile
import unittest

from fixtures import seccomp_works

BROWSEDOC = os.environ["BROWSEDOC"]
PAGERWRAP = os.environ["PAGERWRAP"]
RECORDER = os.environ["RECORD_ARGS"]
MORE_COM = os.environ["MORE_COM"]
FWDLET = os.environ["FWDLET"]
SECCOMP_RUN = os.environ.get("SECCOMP_RUN")
EMULATED = os.environ.get("UNDER_EMULATION")

# Every way a libc may fork: clone3 (tried first by some), clone, and the old calls.
NO_FORK = ["clone=EPERM", "clone3=EPERM"] + (
    ["fork=EPERM", "vfork=EPERM"] if os.uname().machine == "x86_64" else [])
# A sanitizer's leak check at the end needs a thread, which a refused clone denies it.
NO_LEAK_CHECK = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))


class Scratch(unittest.TestCase):
    def setUp(self):
        self.dir = os.path.realpath(tempfile.mkdtemp(prefix="programstart"))
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data, mode=0o644):
        with open(self.path(name), "wb") as f:
            f.write(data)
        os.chmod(self.path(name), mode)
        return self.path(name)


@unittest.skipUnless(seccomp_works(), "no seccomp filter can be installed here")
class Refused(Scratch):
    """A step of the start that the system refuses fails the start with its error; nothing
    runs, and a step the start does not take changes nothing."""

    def test_browsedoc_session_start(self):
        record = self.path("record")
        self.write("user.ini", b"[WPURLDEFAULTSETTINGS]\nDefaultBrowserExe=%s\n"
                   % RECORDER.encode())
        page = self.write("page.html", b"<html></html>")
        env = dict(os.environ, USER_INI=self.path("user.ini"), RECORD_FILE=record,
                   ASAN_OPTIONS=NO_LEAK_CHECK)
        env.pop("BROWSER", None)
        cases = [
            ([], ["setsid=EPERM"], 5),          # the browser would stay in the caller's session
            ([], NO_FORK, 5),
            (["--by-execveat"], ["execve=EACCES"], 5),
            (["--by-execveat"], ["execve=ENOEXEC"], 193),
            ([], ["clone3=ENOSYS"], 0),         # a libc falls back to clone, as on Linux < 5.3
        ]
        for how, rules, status in cases:
            with self.subTest(rules=rules):
                if os.path.exists(record):
                    os.remove(record)
                result = subprocess.run([SECCOMP_RUN] + how + rules + ["--", BROWSEDOC, page],
                                        env=env, cwd=self.dir, capture_output=True,
                                        start_new_session=True, timeout=20)
                self.assertEqual(result.returncode, status, result.stderr)
                if status != 0:
                    self.assertFalse(os.path.exists(record), "the browser ran")

    def test_pagerwrap_pipe_start(self):
        bin_dir = self.path("bin")
        os.mkdir(bin_dir)
        received = self.path("received")
        with open(os.path.join(bin_dir, "more.com"), "w") as f:
            f.write('#!/bin/sh\ncat > "%s"\n' % received)
        os.chmod(os.path.join(bin_dir, "more.com"), 0o755)
        text = self.write("text", b"some text\n")
        env = dict(os.environ, PATH=bin_dir + ":" + os.environ["PATH"],
                   ASAN_OPTIONS=NO_LEAK_CHECK)
        cases = [
            ([], NO_FORK, 127, b"Operation not permitted"),
            (["--by-execveat"], ["execve=EACCES"], 127, b"Permission denied"),
            ([], ["setsid=EPERM"], 0, b""),     # a pipe's command keeps the caller's session
        ]
        for how, rules, status, error in cases:
            with self.subTest(rules=rules):
                if os.path.exists(received):
                    os.remove(received)
                with open(os.devnull, "wb") as console:
                    result = subprocess.run(
                        [SECCOMP_RUN] + how + rules + ["--", PAGERWRAP, text], env=env,
                        stdout=console, stderr=subprocess.PIPE, timeout=20)
                self.assertEqual(result.returncode, status, result.stderr)
                if status:
                    self.assertEqual(result.stderr, b'%s: error at popen("more.com"...) (%s)\n'
                                     % (PAGERWRAP.encode(), error))
                    self.assertFalse(os.path.exists(received))
                else:
                    with open(received, "rb") as f:
                        self.assertEqual(f.read(), b"some text\r\n")


def elf_for_no_machine():
    """A copy of a host ELF header whose machine no binfmt_misc entry claims: the kernel
    refuses it (ENOEXEC), as for a program built for another architecture."""
    with open("/bin/true", "rb") as f:
        header = bytearray(f.read(4096))
    machine = b"\x42\x42"
    entries = "/proc/sys/fs/binfmt_misc"
    for name in (os.listdir(entries) if os.path.isdir(entries) else []):
        try:
            with open(os.path.join(entries, name)) as f:
                entry = f.read()
                if "magic 7f454c46" in entry and machine.hex() in entry:
                    raise unittest.SkipTest("a binfmt_misc entry claims machine 0x4242")
        except OSError:
            pass
    header[18:20] = machine
    return bytes(header)


class UnrunnablePager(Scratch):
    """A more.com that the shell cannot run is a pager that cannot be started: the message
    and 127, whatever the input and wherever the output goes; a more.com that ran and read
    its input keeps the status it had."""

    def run_with(self, pager, data, output):
        bin_dir = self.path("bin")
        os.makedirs(bin_dir, exist_ok=True)
        with open(os.path.join(bin_dir, "more.com"), "wb") as f:
            f.write(pager)
        os.chmod(os.path.join(bin_dir, "more.com"), 0o755)
        text = self.write("text", data)
        env = dict(os.environ, PATH=bin_dir + ":" + os.environ["PATH"])
        out = open(os.devnull, "wb") if output == "console" else subprocess.PIPE
        try:
            result = subprocess.run([PAGERWRAP, text], env=env, stdout=out,
                                    stderr=subprocess.PIPE, timeout=30)
        finally:
            if output == "console":
                out.close()
        return result.returncode, result.stderr

    def test_table(self):
        missing_interpreter = b"#!/no/such/interpreter\ncat\n"
        other_machine = elf_for_no_machine()
        reads_then_127 = b"#!/bin/sh\ncat > /dev/null\nexit 127\n"
        # Starts reading only after pagerwrap has closed its end.
        reads_late_then_127 = b"#!/bin/sh\nsleep 0.3\ncat > /dev/null\nexit 127\n"
        big = b"line of text\n" * 100000  # more than a pipe holds
        cases = [
            ("missing interpreter", missing_interpreter, b"a\n", 127, b"No such file"),
            ("missing interpreter, big input", missing_interpreter, big, 127, b"No such file"),
            ("missing interpreter, empty input", missing_interpreter, b"", 127,
             b"No such file"),
            ("another machine", other_machine, b"a\n", 127, b"Exec format error"),
            ("another machine, big input", other_machine, big, 127, b"Exec format error"),
            ("a pager that read it all, then 127", reads_then_127, big, 0, None),
            ("a pager that read a little late, then 127", reads_late_then_127, b"a\n", 0, None),
        ]
        for label, pager, data, status, error in cases:
            for output in ("console", "pipe"):
                with self.subTest(label, output=output):
                    if EMULATED and pager is other_machine:
                        self.skipTest("under user-mode emulation the emulator runs any ELF")
                    code, stderr = self.run_with(pager, data, output)
                    self.assertEqual(code, status, stderr)
                    if error:
                        self.assertIn(b'error at popen("more.com"...) (' + error, stderr)
                    else:
                        self.assertNotIn(b"popen", stderr)

    def test_help_and_version_go_straight_to_standard_output(self):
        bin_dir = self.path("bin")
        os.makedirs(bin_dir)
        with open(os.path.join(bin_dir, "more.com"), "w") as f:
            f.write("#!/no/such/interpreter\n")
        os.chmod(os.path.join(bin_dir, "more.com"), 0o755)
        env = dict(os.environ, PATH=bin_dir + ":" + os.environ["PATH"])
        for args in (["--help"], ["--version"]):
            with self.subTest(args=args):
                result = subprocess.run([PAGERWRAP] + args, env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, timeout=30)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(b"pagerwrap", result.stdout)


def private_mounts_work():
    """True when this process may make a private mount namespace (root, with unshare)."""
    return os.geteuid() == 0 and bool(shutil.which("unshare")) and subprocess.run(
        ["unshare", "--mount", "true"], capture_output=True).returncode == 0


@unittest.skipUnless(private_mounts_work(), "needs root and unshare for a private /dev/null")
class FileOverNullDevice(Scratch):
    """A regular file bound over /dev/null is no null device: every program that would
    open it for its own use refuses it, as it does when there is no /dev/null at all, and
    the file keeps its contents."""

    KEPT = b"the file's own contents\n"

    def run_under(self, mount, args, closed, detached):
        script = mount + ' && exec "$@" ' + " ".join("%d>&-" % fd for fd in closed)
        env = dict(os.environ, USER_INI=self.path("user.ini"), RECORD_FILE=self.path("record"))
        env.pop("BROWSER", None)
        env.pop("DISPLAY", None)
        if detached:
            env["DISPLAY"] = ":0"
        result = subprocess.run(["unshare", "--mount", "sh", "-c", script, self.path("kept")]
                                + args, cwd=self.dir, env=env, stdin=subprocess.DEVNULL,
                                capture_output=True, start_new_session=detached, timeout=20)
        return result.returncode, result.stdout, result.stderr

    def test_each_program_refuses_it(self):
        self.write("user.ini", b"[WPURLDEFAULTSETTINGS]\nDefaultBrowserExe=%s\n"
                   % RECORDER.encode())
        page = self.write("page.html", b"<html></html>")
        text = self.write("text", b"a line\n")
        cases = [
            # A desktop's start: the messages would go to the null device.
            ("browsedoc detached, no document", [BROWSEDOC, "/nonexistent.html"], [], True),
            # The session start gives the browser the null device as its handles.
            ("browsedoc detached, a document", [BROWSEDOC, page], [], True),
            ("browsedoc, output closed", [BROWSEDOC, "/nonexistent.html"], [1], False),
            ("browsedoc, input closed", [BROWSEDOC, "/nonexistent.html"], [0], False),
            ("browsedoc, error closed", [BROWSEDOC, "/nonexistent.html"], [2], False),
            ("pagerwrap, input closed", [PAGERWRAP, text], [0], False),
            ("pagerwrap, output closed", [PAGERWRAP, text], [1], False),
            ("pagerwrap, error closed", [PAGERWRAP, "/nonexistent"], [2], False),
            ("more.com, input closed", [MORE_COM], [0], False),
            ("more.com, error closed", [MORE_COM, text], [2], False),
            ("fwdlet, output closed", [FWDLET, "--help"], [1], False),
            ("fwdlet, input closed", [FWDLET], [0], False),
            ("fwdlet, error closed", [FWDLET, "-s"], [2], False),
        ]
        for label, args, closed, detached in cases:
            with self.subTest(label):
                self.write("kept", self.KEPT)
                if os.path.exists(self.path("record")):
                    os.remove(self.path("record"))
                bound = self.run_under('mount --bind "$0" /dev/null', args, closed, detached)
                with open(self.path("kept"), "rb") as f:
                    self.assertEqual(f.read(), self.KEPT)
                ran = os.path.exists(self.path("record"))
                missing = self.run_under("mount -t tmpfs none /dev", args, closed, detached)
                self.assertEqual(bound, missing)
                self.assertFalse(ran, "a browser ran with a file for its handles")


if __name__ == "__main__":
    unittest.main(verbosity=2)
