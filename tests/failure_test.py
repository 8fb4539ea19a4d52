#!/usr/bin/env python3
"""Failures injected from outside: writes that fail midway, a full filesystem, unwritable
directories and unreadable sources (as an ordinary user), a pager that dies mid-stream, a
browser that cannot start. Each gives its message and status, and loses no file."""

import os
import resource
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest

from bounded import read_to_end
from fixtures import NOBODY, drop_to, skip_unless_shared, tracer_works

FWDLET = os.environ["FWDLET"]
PAGERWRAP = os.environ["PAGERWRAP"]
BROWSEDOC = os.environ["BROWSEDOC"]
RECORDER = os.environ["RECORD_ARGS"]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data, mode=0o644):
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)
    return path


class Scratch(unittest.TestCase):
    """A scratch directory that an ordinary user can use, holding copies of the programs
    (the build directory may be private to the one who built it)."""

    def setUp(self):
        self.dir = os.path.realpath(tempfile.mkdtemp(prefix="failure"))
        self.addCleanup(shutil.rmtree, self.dir, True)
        os.chmod(self.dir, 0o755)
        self.bin = self.mkdir("bin")
        for program in (FWDLET, PAGERWRAP, BROWSEDOC, RECORDER):
            shutil.copy(program, self.bin)
        self.fwdlet = os.path.join(self.bin, "fwdlet")

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def mkdir(self, name, mode=0o755):
        os.mkdir(self.path(name))
        os.chmod(self.path(name), mode)
        return self.path(name)

    def run_as(self, args, user=None, limit_size=None, cwd=None, env=None, **kwargs):
        drop = drop_to(self, user)

        def prepare():
            if limit_size is not None:
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit_size, limit_size))
            if drop:
                drop()
        kwargs.setdefault("stdout", subprocess.PIPE)
        return subprocess.run(args, preexec_fn=prepare, cwd=cwd or self.dir,
                              env=dict(os.environ, **(env or {})), stderr=subprocess.PIPE,
                              timeout=30, **kwargs)

    def ordinary_user(self):
        """Who runs the permission cases: nobody when the tests run as root, who passes
        every permission check, else the user running them."""
        if os.geteuid() != 0:
            return None
        skip_unless_shared(self)
        for name in os.listdir(self.dir):
            os.chown(self.path(name), NOBODY, NOBODY)
        return NOBODY

    def assert_only(self, directory, names):
        self.assertEqual(sorted(os.listdir(directory)), sorted(names))


class FailedWrites(Scratch):
    def test_copy_past_a_file_size_limit_keeps_the_old_destination(self):
        source = write(self.path("source"), b"s" * 300000, 0o755)
        other = self.mkdir("other")
        dest = write(os.path.join(other, "dest"), b"old destination")
        result = self.run_as([self.fwdlet, source, dest], limit_size=65536)
        self.assertEqual((result.returncode, result.stderr),
                         (112, b"fwdlet: DosCopy error (rc=112).\n"))
        self.assertEqual(read(dest), b"old destination")
        self.assert_only(other, ["dest"])

    def test_full_filesystem(self):
        mount = self.mkdir("small")
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", mount],
                          capture_output=True).returncode != 0:
            self.skipTest("this machine lets no test mount a filesystem")
        self.addCleanup(subprocess.run, ["umount", "-l", mount])
        old = write(os.path.join(mount, "tool"), b"old tool")
        write(os.path.join(mount, "prog"), b"#!/bin/sh\n", 0o755)
        big = write(self.path("big"), b"b" * 400000, 0o755)
        cases = [
            ([self.fwdlet, "-s", os.path.join(mount, "prog"), old], 255,
             b"fwdlet: can't write '%s'.\n" % old.encode()),
            ([self.fwdlet, big, old], 112, b"fwdlet: DosCopy error (rc=112).\n"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args[1:]):
                result = self.run_as(args)
                self.assertEqual((result.returncode, result.stderr), (status, message))
                self.assertEqual(read(old), b"old tool")
                self.assert_only(mount, ["prog", "tool"])

        # pagerwrap into a file there: the copy fails, status 1, no message
        result = subprocess.run([os.path.join(self.bin, "pagerwrap"), big],
                                stdout=open(os.path.join(mount, "out"), "wb"),
                                stderr=subprocess.PIPE, timeout=30)
        self.assertEqual((result.returncode, result.stderr), (1, b""))


class Permissions(Scratch):
    def test_unwritable_directory(self):
        locked = self.mkdir("locked")
        write(self.path("locked", "dest"), b"old")
        os.chmod(locked, 0o555)
        self.addCleanup(os.chmod, locked, 0o755)
        source = write(self.path("prog"), b"#!/bin/sh\n", 0o755)
        user = self.ordinary_user()
        cases = [
            (["-s", source, self.path("locked", "dest")], 255,
             b"fwdlet: can't write '%s'.\n" % self.path("locked", "dest").encode()),
            ([source, self.path("locked", "dest")], 5, b"fwdlet: DosCopy error (rc=5).\n"),
            ([source, self.path("locked", "new")], 5, b"fwdlet: DosCopy error (rc=5).\n"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                result = self.run_as([self.fwdlet] + args, user=user)
                self.assertEqual((result.returncode, result.stderr), (status, message))
                self.assertEqual(read(self.path("locked", "dest")), b"old")
                self.assert_only(locked, ["dest"])

    def test_unreadable_source(self):
        source = write(self.path("secret"), b"secret program", 0o000)
        other = self.mkdir("other")
        write(os.path.join(other, "dest"), b"old")
        user = self.ordinary_user()
        result = self.run_as([self.fwdlet, source, os.path.join(other, "dest")], user=user)
        self.assertEqual((result.returncode, result.stderr),
                         (5, b"fwdlet: DosCopy error (rc=5).\n"))
        self.assertEqual(read(os.path.join(other, "dest")), b"old")
        self.assert_only(other, ["dest"])

        with open(self.path("out"), "wb") as out:
            result = self.run_as([os.path.join(self.bin, "pagerwrap"), source],
                                 user=user, stdout=out)
        self.assertEqual((result.returncode, result.stderr, read(self.path("out"))),
                         (1, b"", b""))

    def test_source_that_is_no_file_is_refused_at_once(self):
        os.mkfifo(self.path("fifo"))
        other = self.mkdir("other")
        result = self.run_as([self.fwdlet, self.path("fifo"), os.path.join(other, "copy")])
        self.assertEqual((result.returncode, result.stderr),
                         (5, b"fwdlet: DosCopy error (rc=5).\n"))
        self.assert_only(other, [])

    def test_source_gone_before_the_copy(self):
        other = self.mkdir("other")
        write(os.path.join(other, "dest"), b"old")
        result = self.run_as([self.fwdlet, self.path("gone"), os.path.join(other, "dest")])
        self.assertEqual((result.returncode, result.stderr),
                         (2, b"fwdlet: DosCopy error (rc=2).\n"))
        self.assertEqual(read(os.path.join(other, "dest")), b"old")


@unittest.skipUnless(tracer_works(), "no strace here to hold a system call up")
@unittest.skipIf(os.environ.get("UNDER_EMULATION"), "under user-mode emulation the tracer "
                 "holds the emulator's own system calls, and openat2 is ENOSYS (qemu 7.2)")
class HeldUp(Scratch):
    """A system call of fwdlet's held up by a tracer, to open the windows that a slow disk
    or a busy machine opens rarely."""

    def start_held(self, call, args, delay=1.0):
        return subprocess.Popen(
            ["strace", "-f", "-o", "/dev/null", "-e", "trace=" + call,
             "-e", "inject=%s:delay_enter=%d" % (call, int(delay * 1e6))] + args,
            cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            # A leak checker cannot work under a tracer; in other builds this is unread.
            env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))

    def test_a_directory_swapped_while_it_writes(self):
        """The link's directory is swapped for a symbolic link to another one, before the
        directory is opened and after: nothing lands in the other directory."""
        source = write(self.path("prog"), b"#!/bin/sh\n", 0o755)
        other = self.mkdir("other")
        secret = write(os.path.join(other, "link"), b"root's own", 0o600)
        for call, status in (("openat2", 255), ("fsync", 0)):
            with self.subTest(held=call):
                parent = self.path("parent")
                shutil.rmtree(parent, True)
                os.mkdir(parent)
                os.mkdir(os.path.join(parent, "d"))
                process = self.start_held(call, [self.fwdlet, "-s", source,
                                                 os.path.join(parent, "d", "link")])
                time.sleep(0.5)
                os.rename(os.path.join(parent, "d"), os.path.join(parent, "d.old"))
                os.symlink(other, os.path.join(parent, "d"))
                _, err = process.communicate(timeout=30)
                self.assertEqual(process.returncode, status, err)
                self.assertEqual(read(secret), b"root's own")
                self.assertEqual(os.stat(secret).st_mode & 0o777, 0o600)
                self.assert_only(other, ["link"])
                if status == 0:
                    self.assertEqual(read(os.path.join(parent, "d.old", "link"))[:4], b"\x7fELF")

    def test_a_name_made_while_it_writes(self):
        """The link's name appears while the new file is written: a file there is replaced,
        a FIFO or a directory is refused as it would have been had it been there first."""
        source = write(self.path("prog"), b"#!/bin/sh\n", 0o755)
        out = self.mkdir("out")
        cases = [("file", lambda name: write(name, b"theirs"), 0, b""),
                 ("fifo", os.mkfifo, 255, b"fwdlet: can't write 'out/link'.\n"),
                 ("directory", os.mkdir, 255, b"fwdlet: can't write 'out/link'.\n")]
        for kind, make, status, message in cases:
            with self.subTest(kind=kind):
                process = self.start_held("fsync", [self.fwdlet, "-s", source, "out/link"])
                time.sleep(0.5)
                make(os.path.join(out, "link"))
                _, err = process.communicate(timeout=30)
                self.assertEqual((process.returncode, err), (status, message))
                self.assert_only(out, ["link"])
                made = os.lstat(os.path.join(out, "link")).st_mode
                if kind == "file":
                    self.assertEqual(read(os.path.join(out, "link"))[:4], b"\x7fELF")
                else:
                    self.assertTrue(stat.S_ISFIFO(made) if kind == "fifo" else stat.S_ISDIR(made))
                shutil.rmtree(out)
                os.mkdir(out)

    def test_an_ending_signal_during_the_write_leaves_no_temporary(self):
        source = write(self.path("prog"), b"#!/bin/sh\n", 0o755)
        out = self.mkdir("out")
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGPIPE):
            with self.subTest(sig=sig):
                for name in os.listdir(out):
                    os.remove(os.path.join(out, name))
                # Between the temporary's name and the rename the file is closed: held there.
                process = self.start_held("close", [self.fwdlet, "-s", source,
                                                    os.path.join(out, "link")], delay=0.3)
                deadline = time.time() + 10
                while not os.listdir(out) and time.time() < deadline:
                    time.sleep(0.01)
                self.assertTrue(os.listdir(out), "the temporary never appeared")
                children = subprocess.run(["pgrep", "-P", str(process.pid)],
                                          capture_output=True).stdout.split()
                for child in children:
                    os.kill(int(child), sig)
                process.communicate(timeout=30)
                self.assert_only(out, ["link"])
                self.assertEqual(read(os.path.join(out, "link"))[:4], b"\x7fELF")


class OutOfMemory(Scratch):
    def under_limit(self, args, limit):
        def prepare():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        return subprocess.run(args, preexec_fn=prepare, capture_output=True, timeout=30)

    def test_small_address_spaces_give_messages_not_aborts(self):
        """The maker and a forwarder under address-space limits from the least that lets
        the program start at all up to ample: each run ends with a status of its own and,
        when it failed, with a message of fwdlet's."""
        if self.under_limit([self.fwdlet, "-h"], 64 << 20).returncode != 0:
            self.skipTest("this build (a sanitizer's runtime, or an emulator) needs more "
                          "address space than 64 MiB")
        # Below some size the kernel cannot even start a program, or the C library cannot
        # set itself up before main; neither is fwdlet's.
        def below_the_program(result):
            return result.returncode < 0 or result.stderr.startswith(b"Fatal glibc error: ")
        least = 256 << 10
        while below_the_program(self.under_limit([self.fwdlet, "-h"], least)):
            least += 64 << 10
        source = write(self.path("prog"), b"#!/bin/sh\nexit 0\n", 0o755)
        other = self.mkdir("other")
        subprocess.run([self.fwdlet, "-s", self.path("missing"), self.path("fw")], check=True)
        runs = [
            [self.fwdlet, "-s", source, self.path("made")],
            [self.fwdlet, source, os.path.join(other, "copy")],
            [self.path("fw")],
        ]
        statuses = set()
        limit = least
        while limit < (32 << 20):
            for args in runs:
                with self.subTest(limit=limit, args=args[1:]):
                    result = self.under_limit(args, limit)
                    if result.stderr.startswith(b"Fatal glibc error: "):
                        continue  # the C library's own start-up, before any of fwdlet's code
                    self.assertGreaterEqual(result.returncode, 0, result.stderr)
                    if result.returncode != 0:
                        self.assertTrue(result.stderr.startswith(b"fwdlet: "), result.stderr)
                        self.assertEqual(result.stderr.count(b"\n"), 1, result.stderr)
                    statuses.add(result.returncode)
            limit = limit * 5 // 4
        self.assertIn(0, statuses, "no limit was ample")
        self.assertIn(255, statuses, "the missing target was never reported")


class DyingPeers(Scratch):
    def test_pager_that_dies_mid_stream(self):
        pager_dir = self.mkdir("pager")
        write(os.path.join(pager_dir, "more.com"),
              b"#!/bin/sh\nhead -c 1000 > /dev/null\nkill -KILL $$\n", 0o755)
        text = write(self.path("text"), b"line of text\r\n" * 500000)
        env = {"PATH": pager_dir + ":" + os.environ["PATH"]}
        for stdout in (subprocess.DEVNULL, subprocess.PIPE):
            with self.subTest(console=stdout == subprocess.DEVNULL):
                result = subprocess.run([os.path.join(self.bin, "pagerwrap"), text, text],
                                        stdout=stdout, stderr=subprocess.PIPE,
                                        env=dict(os.environ, **env), timeout=30)
                self.assertEqual((result.returncode, result.stderr), (0, b""))

    def test_browser_that_cannot_start(self):
        page = write(self.path("page.html"), b"<html></html>")
        # Without a terminal or a display the messages reach standard error.
        cases = {
            "not executable": (write(self.path("plain"), read(RECORDER), 0o644), 5, b""),
            "not a program": (write(self.path("junk"), b"\x00\x01junk", 0o755), 193, b""),
            "none configured, no opener": (self.path("missing"), 2,
                                           b"browsedoc: no default browser.\n"),
        }
        env = {k: v for k, v in os.environ.items()
               if k not in ("BROWSER", "DISPLAY", "WAYLAND_DISPLAY")}
        env["PATH"] = self.mkdir("empty")
        for name, (exe, status, message) in cases.items():
            with self.subTest(name=name):
                env["USER_INI"] = write(self.path("user.ini"),
                                        b"[WPURLDEFAULTSETTINGS]\nDefaultBrowserExe=%s\n"
                                        % exe.encode())
                result = subprocess.run([os.path.join(self.bin, "browsedoc"), page], env=env,
                                        capture_output=True, start_new_session=True, timeout=30)
                self.assertEqual((result.returncode, result.stderr), (status, message))

class NonBlockingMessages(unittest.TestCase):
    """A message or a usage text into a non-blocking pipe that is full waits for its reader,
    as the copies do, instead of being lost."""

    def test_texts_arrive_whole(self):
        cases = [
            ([FWDLET, "-h"], 0, b"usage: fwdlet [-s] srcfile destfile\n"),
            ([FWDLET, "x"], 127, b"usage: fwdlet [-s] srcfile destfile\n"),
            ([FWDLET, "", "y"], 255, b"fwdlet: incorrect pathname.\n"),
            ([PAGERWRAP, "-v"], 0, b"pagerwrap version 0.1 (May 13 2010)\n"),
        ]
        for args, status, text in cases:
            with self.subTest(args=args[1:]):
                read_end, write_end = os.pipe()
                os.set_blocking(write_end, False)
                filler = 0
                try:
                    while True:
                        filler += os.write(write_end, b"x" * 65536)
                except BlockingIOError:
                    pass
                program = subprocess.Popen(args, stdout=write_end, stderr=write_end)
                os.close(write_end)
                time.sleep(0.2)  # the program meets the full pipe
                received = read_to_end(read_end, 10, "the program's messages to end")
                os.close(read_end)
                self.assertEqual(program.wait(timeout=10), status)
                self.assertEqual(received[filler:], text)


if __name__ == "__main__":
    unittest.main(verbosity=2)
