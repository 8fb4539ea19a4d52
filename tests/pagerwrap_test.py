#!/usr/bin/env python3
"""pagerwrap end to end: the built program with a stand-in more.com first on PATH that
records what it receives; standard output set to /dev/null stands for the console."""

import os
import pty
import select
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

PAGERWRAP = os.environ["PAGERWRAP"]
MORE_COM = os.environ["MORE_COM"]


def usage(name="pagerwrap"):
    return (b'%s - a minimal "more" wrapper (for OS/2).\nUsage: pagerwrap [file...]\n'
            % name.encode())


VERSION = b"pagerwrap version 0.1 (May 13 2010)\n"


class Scratch(unittest.TestCase):
    """A scratch directory with a recording more.com in it, first on PATH."""

    pager_script = 'cat > "$PAGER_RECORD"\n'

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="pagerwrap")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.record = self.path("pager-received")
        self.set_pager(self.pager_script)
        self.env = dict(os.environ, PATH=self.dir + ":" + os.environ["PATH"],
                        PAGER_RECORD=self.record)

    def set_pager(self, script):
        with open(self.path("more.com"), "w") as f:
            f.write("#!/bin/sh\n" + script)
        os.chmod(self.path("more.com"), 0o755)

    def path(self, name):
        return os.path.join(self.dir, name)

    def file(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def received(self):
        """What the pager got, or None when no pager ran."""
        if not os.path.exists(self.record):
            return None
        with open(self.record, "rb") as f:
            return f.read()

    def run_into(self, args, output, stdin=b"", argv0=None, env=None):
        """Runs pagerwrap with standard output `output` ("file", "console" or "pipe");
        returns (status, what reached standard output, standard error)."""
        if os.path.exists(self.record):
            os.remove(self.record)
        out_path = self.path("stdout")
        target = {"file": lambda: open(out_path, "wb"),
                  "console": lambda: open(os.devnull, "wb")}.get(output)
        out = target() if target else subprocess.PIPE
        try:
            result = subprocess.run([argv0 or "pagerwrap"] + args, executable=PAGERWRAP,
                                    input=stdin, stdout=out, stderr=subprocess.PIPE,
                                    env=env or self.env, cwd=self.dir, timeout=30)
        finally:
            if target:
                out.close()
        shown = result.stdout or b""
        if output == "file":
            with open(out_path, "rb") as f:
                shown = f.read()
        return result.returncode, shown, result.stderr


class Routing(Scratch):
    def test_into_a_file_every_byte_arrives_unchanged_and_no_pager_runs(self):
        data = bytes(range(256)) * 3 + b"line\r\nnext\r\r\n\r"
        big = b"x\r\n" * 400000  # past one read block, and big enough for the kernel copy
        for name, content in (("bytes", data), ("big", big), ("empty", b"")):
            with self.subTest(name=name):
                self.assertEqual(self.run_into([self.file(name, content)], "file"),
                                 (0, content, b""))
                self.assertIsNone(self.received())
        self.assertEqual(self.run_into([], "file", stdin=data), (0, data, b""))

    def test_on_the_console_the_pager_gets_cr_lf_folded_then_expanded(self):
        cases = [
            (b"a\r\nb", b"a\r\nb"),
            (b"a\r\r\nb", b"a\r\r\nb"),
            (b"a\rb", b"a\rb"),
            (b"end\r", b"end\r"),
            (b"a\n\rb", b"a\r\n\rb"),
            (b"x\ny\n", b"x\r\ny\r\n"),
            (b"", b""),
            (bytes(range(256)), bytes(range(10)) + b"\r" + bytes(range(10, 256))),
        ]
        for data, expected in cases:
            with self.subTest(data=data[:16]):
                self.assertEqual(self.run_into([self.file("in", data)], "console"),
                                 (0, b"", b""))
                self.assertEqual(self.received(), expected)

    def test_console_on_a_large_random_mix_of_line_ends(self):
        import random
        rng = random.Random(7)
        data = bytes(rng.choice(b"\r\na") for _ in range(300000))
        folded = data.replace(b"\r\n", b"\n")
        self.assertEqual(self.run_into([self.file("mix", data)], "console"), (0, b"", b""))
        self.assertEqual(self.received(), folded.replace(b"\n", b"\r\n"))

    def test_into_a_pipe_through_the_pager_unchanged(self):
        data = bytes(range(256)) + b"a\r\nb\n"
        self.assertEqual(self.run_into([self.file("in", data)], "pipe"), (0, b"", b""))
        self.assertEqual(self.received(), data)


class Inputs(Scratch):
    def test_order_of_files_and_standard_input(self):
        one, two = self.file("one", b"1\n"), self.file("two", b"2\n")
        cases = [
            ([], b"S\n"),
            ([one, two], b"1\n2\n"),
            ([one, "-", two], b"1\nS\n2\n"),
            (["-", one], b"S\n1\n"),
            (["-", "-"], b"S\n"),
        ]
        for args, expected in cases:
            with self.subTest(args=[os.path.basename(a) for a in args]):
                self.assertEqual(self.run_into(args, "file", stdin=b"S\n"), (0, expected, b""))


class Options(Scratch):
    def test_table(self):
        f = self.file("f", b"F\n")
        cases = [
            (["-h"], usage(), 0),
            (["-?"], usage(), 0),
            (["--help"], usage(), 0),
            (["--help", f], usage(), 0),
            ([f, "-h"], usage(), 0),
            (["--version"], VERSION, 0),
            (["-v", f], VERSION, 0),
            (["-h", "--version"], usage(), 0),
            (["-n", "25", f], b"F\n", 0),
            (["-n", "0x19", f], b"F\n", 0),
            (["-n", "031", f], b"F\n", 0),
            (["--lines", "25", f], b"F\n", 0),
            (["-n", "25"], b"S\n", 0),
            (["-n"], usage(), 127),
            ([f, "-n"], usage(), 127),
            (["-n", "0", f], usage(), 127),
            (["-n", "-3", f], usage(), 127),
            (["-n", "word", f], usage(), 127),
            (["--lines", "0"], usage(), 127),
            (["-n", "0", "-h"], usage(), 127),
            (["-help", f], b"F\n", 0),
            (["-hv", f], b"F\n", 0),
            (["--", f], b"F\n", 0),
            (["-n25", f], b"F\n", 0),
            (["--lines=25", f], b"F\n", 0),
            (["-x"], b"S\n", 0),
        ]
        for args, expected, status in cases:
            with self.subTest(args=[os.path.basename(a) for a in args]):
                self.assertEqual(self.run_into(args, "file", stdin=b"S\n"),
                                 (status, expected, b""))

    def test_texts_use_the_name_started_under_but_the_version_line(self):
        self.assertEqual(self.run_into(["-h"], "file", argv0="mypager"),
                         (0, usage("mypager"), b""))
        self.assertEqual(self.run_into(["-n"], "file", argv0="mypager"),
                         (127, usage("mypager"), b""))
        self.assertEqual(self.run_into(["--version"], "file", argv0="mypager"),
                         (0, VERSION, b""))

    def test_help_and_version_bypass_a_started_pager(self):
        for args, text in ((["-h"], usage()), (["--version"], VERSION)):
            with self.subTest(args=args):
                self.assertEqual(self.run_into(args + [self.file("f", b"F\n")], "pipe"),
                                 (0, text, b""))
                self.assertEqual(self.received(), b"")


class Failures(Scratch):
    def test_a_file_that_cannot_be_read_stops_the_walk(self):
        one, two = self.file("one", b"1\n"), self.file("two", b"2\n")
        os.mkdir(self.path("adir"))
        cases = [[one, "missing", two], [one, "", two], [one, self.path("adir"), two]]
        for args in cases:
            with self.subTest(args=[os.path.basename(a) for a in args]):
                self.assertEqual(self.run_into(args, "file", stdin=b"S\n"), (1, b"1\n", b""))
                self.assertEqual(self.run_into(args, "console", stdin=b"S\n"), (0, b"", b""))
                self.assertEqual(self.received(), b"1\r\n")
        self.assertEqual(self.run_into(["missing"], "pipe"), (0, b"", b""))

    def test_pager_that_quits_at_once(self):
        self.set_pager("exit 0\n")
        big = self.file("big", b"line\n" * 2000000)
        for output in ("console", "pipe"):
            with self.subTest(output=output):
                self.assertEqual(self.run_into([big], output), (0, b"", b""))

    def test_pager_status_is_not_passed_on(self):
        self.set_pager('cat > "$PAGER_RECORD"; exit 3\n')
        self.assertEqual(self.run_into([self.file("f", b"F\n")], "console"), (0, b"", b""))
        self.assertEqual(self.received(), b"F\r\n")

    def test_no_pager_to_be_found(self):
        alone = self.path("alone")
        os.mkdir(alone)
        shutil.copy(PAGERWRAP, alone)
        env = dict(self.env, PATH="/usr/bin:/bin")
        for output in ("console", "pipe"):
            with self.subTest(output=output):
                result = subprocess.run(["pw", "-h"], executable=os.path.join(alone, "pagerwrap"),
                                        stdout=subprocess.DEVNULL if output == "console"
                                        else subprocess.PIPE, stderr=subprocess.PIPE, env=env)
                self.assertEqual((result.returncode, result.stderr),
                                 (127, b'pw: error at popen("more.com"...) '
                                       b'(No such file or directory)\n'))

    def test_pager_found_beside_pagerwrap_without_path(self):
        env = dict(self.env, PATH="/usr/bin:/bin")
        result = subprocess.run([PAGERWRAP, self.file("f", b"F\r\n")], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"F\r\n", b""))


class Streaming(Scratch):
    def wait_for(self, expected, timeout=5):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.received() == expected:
                return True
            time.sleep(0.02)
        return False

    def start(self):
        if os.path.exists(self.record):
            os.remove(self.record)
        process = subprocess.Popen([PAGERWRAP], stdin=subprocess.PIPE,
                                   stdout=subprocess.DEVNULL, env=self.env)
        self.addCleanup(process.kill)
        return process

    def test_each_line_reaches_the_pager_while_input_is_still_open(self):
        process = self.start()
        process.stdin.write(b"first line\n")
        process.stdin.flush()
        self.assertTrue(self.wait_for(b"first line\r\n"), self.received())
        process.stdin.write(b"no newline yet")
        process.stdin.flush()
        self.assertTrue(self.wait_for(b"first line\r\nno newline yet"), self.received())
        process.stdin.close()
        self.assertEqual(process.wait(10), 0)

    def test_cr_lf_split_across_reads_is_folded(self):
        process = self.start()
        process.stdin.write(b"x\r")
        process.stdin.flush()
        deadline = time.time() + 5
        while not (self.received() or b"").startswith(b"x") and time.time() < deadline:
            time.sleep(0.02)
        time.sleep(0.2)  # the CR was read alone: only it may wait for what follows
        self.assertIn(self.received(), (b"x", b"x\r"))
        process.stdin.write(b"\ny\n")
        process.stdin.close()
        self.assertEqual(process.wait(10), 0)
        self.assertEqual(self.received(), b"x\r\ny\r\n")


class Interrupt(Scratch):
    pager_script = ('trap "" INT\ncat > "$PAGER_RECORD"\nsleep 0.5\n'
                    'echo done > "$PAGER_RECORD.done"\n')

    def test_interrupt_waits_for_the_pager_then_ends_by_the_signal(self):
        for sig in (signal.SIGINT, signal.SIGQUIT, signal.SIGTERM):
            with self.subTest(sig=sig):
                for name in (self.record, self.record + ".done"):
                    if os.path.exists(name):
                        os.remove(name)
                process = subprocess.Popen([PAGERWRAP], stdin=subprocess.PIPE,
                                           stdout=subprocess.DEVNULL, env=self.env)
                process.stdin.write(b"shown\n")
                process.stdin.flush()
                deadline = time.time() + 5
                while self.received() != b"shown\r\n" and time.time() < deadline:
                    time.sleep(0.02)
                process.send_signal(sig)
                self.assertEqual(process.wait(10), -sig)
                self.assertTrue(os.path.exists(self.record + ".done"),
                                "pagerwrap ended before its pager")
                process.stdin.close()


class RealPager(unittest.TestCase):
    """The built more.com and the host's more on a pseudo-terminal."""

    def test_first_page_then_the_next_after_a_space(self):
        directory = tempfile.mkdtemp(prefix="pagerwrap")
        self.addCleanup(shutil.rmtree, directory, True)
        text = os.path.join(directory, "long.txt")
        with open(text, "w") as f:
            f.write("".join("line %03d\r\n" % i for i in range(1, 200)))
        env = dict(os.environ, TERM="xterm", LINES="24", COLUMNS="80")
        env.pop("PAGER", None)
        env["PATH"] = os.path.dirname(MORE_COM) + ":/usr/bin:/bin"
        pid, fd = pty.fork()
        if pid == 0:
            os.execve(PAGERWRAP, [PAGERWRAP, text], env)
        self.addCleanup(os.close, fd)
        import fcntl
        import struct
        import termios
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        screen = self.read_until(fd, b"More")
        self.assertIn(b"line 001", screen)
        self.assertNotIn(b"line 030", screen)
        os.write(fd, b" ")
        screen = self.read_until(fd, b"line 030")
        self.assertIn(b"line 030", screen)
        os.write(fd, b"q")
        _, status = os.waitpid(pid, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0)

    def read_until(self, fd, needle, timeout=10):
        seen = b""
        deadline = time.time() + timeout
        while needle not in seen and time.time() < deadline:
            ready, _, _ = select.select([fd], [], [], 0.2)
            if ready:
                try:
                    seen += os.read(fd, 65536)
                except OSError:
                    break
        self.assertIn(needle, seen)
        return seen


if __name__ == "__main__":
    unittest.main(verbosity=2)
