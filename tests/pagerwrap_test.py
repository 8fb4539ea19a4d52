#!/usr/bin/env python3
"""pagerwrap end to end: the built program with a stand-in more.com first on PATH that
records what it receives; standard output set to /dev/null stands for the console."""

import os
import pty
import resource
import select
import shlex
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from bounded import open_for_writing, read_to_end, wait_for_exit
from fixtures import drop_to, seccomp_works

PAGERWRAP = os.environ["PAGERWRAP"]
MORE_COM = os.environ["MORE_COM"]
FWDLET = os.environ["FWDLET"]
SECCOMP_RUN = os.environ.get("SECCOMP_RUN")
# How many pagers deep more.com still starts a PAGER (deepest_pager in more_com.cpp).
DEEPEST_PAGER = 6


def processes_of(uid):
    """How many processes run as real user `uid`: what RLIMIT_NPROC counts."""
    count = 0
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/status" % entry) as f:
                    uids = next(line for line in f if line.startswith("Uid:"))
                count += int(uids.split()[1]) == uid
            except (OSError, StopIteration, ValueError):
                pass
    return count


def own_uid():
    """A user number for this run alone: no passwd entry and no process of it anywhere, so
    that a process limit counts this run's processes only; nothing is added to the machine."""
    import pwd
    first = 2000000000 + os.getpid() * 16
    for uid in range(first, first + 16):
        try:
            pwd.getpwuid(uid)
        except KeyError:
            if processes_of(uid) == 0:
                return uid
    raise RuntimeError("no unused user number from %d to %d" % (first, first + 15))


def landlock_call(number, *args):
    """A Landlock system call (the same number on every architecture); its result or
    -errno."""
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    libc.syscall.restype = ctypes.c_long
    result = libc.syscall(ctypes.c_long(number), *args)
    return result if result >= 0 else -ctypes.get_errno()


def landlock_abi():
    """The kernel's Landlock version, or -errno where it has none."""
    return landlock_call(444, None, 0, 1)  # LANDLOCK_CREATE_RULESET_VERSION


def restrict_execute_to(allowed):
    """In the calling process (a preexec_fn): programs start only from beneath `allowed`."""
    import struct
    execute = 1  # LANDLOCK_ACCESS_FS_EXECUTE
    attr = struct.pack("<Q", execute)
    ruleset = landlock_call(444, attr, len(attr), 0)
    if ruleset < 0:
        raise OSError(-ruleset, "landlock_create_ruleset")
    for path in allowed:
        fd = os.open(path, os.O_PATH | os.O_CLOEXEC)
        rule = struct.pack("<Qi", execute, fd)  # struct landlock_path_beneath_attr
        added = landlock_call(445, ruleset, 1, rule, 0)
        os.close(fd)
        if added < 0:
            raise OSError(-added, "landlock_add_rule")
    import ctypes
    if ctypes.CDLL(None).prctl(38, 1, 0, 0, 0) != 0:  # PR_SET_NO_NEW_PRIVS
        raise OSError("no_new_privs")
    restricted = landlock_call(446, ruleset, 0)
    os.close(ruleset)
    if restricted < 0:
        raise OSError(-restricted, "landlock_restrict_self")


def elf_header(machine):
    """A 64-bit little-endian ELF header of a program for the machine number `machine`."""
    import struct
    return (b"\x7fELF\x02\x01\x01" + bytes(9) +
            struct.pack("<HHIQQQIHHHHHH", 2, machine, 1, 0x400000, 64, 0, 0, 64, 56, 0, 64,
                        0, 0))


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

    def feed(self, data, preexec_fn=None):
        """pagerwrap into the console reading a pipe; returns it once the pager has got
        `data`, each LF as CR LF."""
        if os.path.exists(self.record):
            os.remove(self.record)
        process = subprocess.Popen([PAGERWRAP], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                   env=self.env, preexec_fn=preexec_fn)
        process.stdin.write(data)
        process.stdin.flush()
        deadline = time.time() + 5
        while self.received() != data.replace(b"\n", b"\r\n") and time.time() < deadline:
            time.sleep(0.02)
        return process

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

    # A stack limit under which the kernel's room for arguments and environment is its
    # floor, ARG_MAX (a quarter of the stack, at least 128 KiB), whatever the host's limit.
    small_stack = 512 * 1024
    room = 128 * 1024

    @staticmethod
    def exec_size(name, argv, env):
        """What an exec of `name` takes of the kernel's room: each string with its NUL,
        a pointer for each argument and variable, and the one above them."""
        strings = [name] + argv + ["%s=%s" % item for item in env.items()]
        return sum(len(os.fsencode(text)) + 1 for text in strings) + 8 * (
            len(argv) + len(env) + 1)

    def environment_too_big_for(self, program):
        """An environment with which the shell can be started to run `program` but whose
        exec of it, under the small stack, is refused: over the room by half the name's
        length, which the shell's start, naming /bin/sh, does not take."""
        env = dict(self.env, PATH=os.path.dirname(program) + ":" + os.environ["PATH"],
                   PWD=self.dir)
        over = self.room + len(program) // 2 - self.exec_size(program, [program], env)
        for i in range(over // 65536 + 1):
            part = min(over, 65536)
            name = "PAD%d" % i
            env[name] = "x" * max(part - len(name) - 2 - 8, 0)
            over -= part
        return env

    def test_the_reason_is_the_kernels_where_the_shell_could_not_run_more_com(self):
        """The shell started but could not run the more.com found: the reason is what the
        kernel says of starting it by the name the shell used (a Landlock ruleset refusing
        it; an environment too big beside that long name), the shell's status only where the
        kernel would start it (a missing interpreter)."""
        if os.environ.get("UNDER_EMULATION"):
            self.skipTest("under user-mode emulation (qemu 7.2) the exec check never reaches "
                          "the kernel")
        abi = landlock_abi()
        system = [d for d in ("/usr", "/bin", "/sbin", "/lib", "/lib64", "/lib32") if
                  os.path.isdir(d)]
        refusing = lambda: restrict_execute_to(system + [PAGERWRAP])
        hard_stack = resource.getrlimit(resource.RLIMIT_STACK)[1]
        small_stack = lambda: resource.setrlimit(resource.RLIMIT_STACK,
                                                 (self.small_stack, hard_stack))
        # A directory about 3,000 bytes deep holding the built more.com.
        deep = os.path.join(self.dir, *["d" * 250] * 12)
        os.makedirs(deep)
        shutil.copy(MORE_COM, os.path.join(deep, "more.com"))
        # (more.com's script, or the built one at its full name; what a start may run or
        # take; the reason given)
        cases = [
            ("#!/bin/sh\ncat\n", refusing, "Permission denied"),
            ("#!/no/such/interpreter\n", None, "No such file or directory"),
            (os.path.join(deep, "more.com"), small_stack, "Argument list too long"),
        ]
        for script, limit, reason in cases:
            with self.subTest(script=script[:24], limited=bool(limit)):
                if limit is refusing and abi < 1:
                    self.skipTest("no Landlock here (%s)" % os.strerror(-abi))
                env = self.env
                if script.startswith("/"):
                    env = self.environment_too_big_for(script)
                else:
                    with open(self.path("more.com"), "w") as f:
                        f.write(script)
                result = subprocess.run([PAGERWRAP, self.file("f", b"F\n")],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        env=env, preexec_fn=limit, cwd=self.dir, timeout=30)
                self.assertEqual(result.returncode, 127, result.stderr)
                self.assertTrue(result.stderr.endswith(
                    b'%s: error at popen("more.com"...) (%s)\n'
                    % (PAGERWRAP.encode(), reason.encode())), result.stderr)
                # The shell itself started and said why it could not go on.
                self.assertFalse(result.stderr.startswith(PAGERWRAP.encode()), result.stderr)

    def test_pager_found_beside_pagerwrap_without_path(self):
        env = dict(self.env, PATH="/usr/bin:/bin")
        # Installed where it was built, and in a directory whose name holds a '\\', which
        # the system gave and which is no separator.
        odd = self.path("in\\side")
        os.mkdir(odd)
        shutil.copy(PAGERWRAP, odd)
        shutil.copy(MORE_COM, os.path.join(odd, "more.com"))
        # What the name would be with the '\\' taken as a separator: never started.
        os.makedirs(self.path("in/side"))
        with open(self.path("in/side/more.com"), "w") as f:
            f.write("#!/bin/sh\necho wrong\n")
        os.chmod(self.path("in/side/more.com"), 0o755)
        for program in (PAGERWRAP, os.path.join(odd, os.path.basename(PAGERWRAP))):
            with self.subTest(program=program):
                result = subprocess.run([program, self.file("f", b"F\r\n")],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        env=env, timeout=30)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (0, b"F\r\n", b""))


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
        for sig in (signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM):
            with self.subTest(sig=sig):
                if os.path.exists(self.record + ".done"):
                    os.remove(self.record + ".done")
                process = self.feed(b"shown\n")
                process.send_signal(sig)
                self.assertEqual(process.wait(10), -sig)
                self.assertTrue(os.path.exists(self.record + ".done"),
                                "pagerwrap ended before its pager")
                process.stdin.close()


class EndedBySignal(Scratch):
    def children_of(self, pid):
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(child) for child in f.read().split()]

    def test_sigterm_while_copying_through_the_pager_ends_it_as_its_caller_sees(self):
        """A line copied, then SIGTERM: the line reaches the output whole, and pagerwrap
        dies by the signal; as a PID namespace's first process, which the signal it raises
        can't end, it exits with 143."""
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        env = dict(os.environ, PATH=os.path.dirname(MORE_COM) + ":" + os.environ["PATH"])
        unshare = shutil.which("unshare")
        pid_namespace = ("a PID namespace needs root and unshare" if os.geteuid() != 0
                         or not unshare else
                         "under user-mode emulation (qemu 7.2) a guest's death by a signal "
                         "waits for ever as a PID namespace's first process"
                         if os.environ.get("UNDER_EMULATION") else None)
        # (how pagerwrap is started, why it can't be, its status)
        cases = [
            ([], None, -signal.SIGTERM),
            # The namespace, and pagerwrap with it, ends with unshare.
            ([unshare, "-pf", "--mount-proc", "--kill-child"], pid_namespace, 143),
        ]
        for prefix, cannot, status in cases:
            with self.subTest(prefix=prefix):
                if cannot:
                    self.skipTest(cannot)
                process = subprocess.Popen(prefix + [PAGERWRAP, fifo], stdout=subprocess.PIPE,
                                           env=env)
                self.addCleanup(process.kill)
                writer = open_for_writing(fifo, 10, "pagerwrap to open the FIFO it reads")
                try:
                    os.write(writer, b"first line\n")
                    deadline = time.time() + 10
                    pagerwrap = process.pid
                    # Read by pagerwrap, which then waits for more.
                    import fcntl
                    import termios
                    while (fcntl.ioctl(writer, termios.FIONREAD, b"\0" * 4) != b"\0" * 4
                           or prefix and not self.children_of(process.pid)):
                        self.assertLess(time.time(), deadline, "pagerwrap never read the line")
                        time.sleep(0.02)
                    if prefix:
                        pagerwrap = self.children_of(process.pid)[0]
                    time.sleep(0.2)
                    os.kill(pagerwrap, signal.SIGTERM)
                    out = read_to_end(process.stdout.fileno(), 10, "pagerwrap to end")
                finally:
                    os.close(writer)
                self.assertEqual((process.wait(10), out), (status, b"first line\n"))
                process.stdout.close()


class Files(Scratch):
    """Copies into files and devices: nothing runs away, no failure goes unsaid."""

    def test_an_input_that_is_the_output_file_is_not_copied(self):
        data = b"line\n" * 1000
        cases = [
            # (arguments, how the output is opened, status, what the file holds after)
            (["f"], "ab", 1, data),
            (["-", "f"], "ab", 1, data + b"in\n"),
            (["other", "f", "other"], "ab", 1, data + b"other\n"),
            (["f"], "wb", 0, b""),  # truncated first: nothing to feed on, as with cat
        ]
        for args, mode, status, after in cases:
            with self.subTest(args=args, mode=mode):
                self.file("f", data)
                self.file("other", b"other\n")
                with open(self.path("f"), mode) as out:
                    result = subprocess.run([PAGERWRAP] + args, input=b"in\n", stdout=out,
                                            stderr=subprocess.PIPE, cwd=self.dir, timeout=10)
                message = (PAGERWRAP.encode() + b": input file is output file\n"
                           if status else b"")
                self.assertEqual((result.returncode, result.stderr), (status, message))
                with open(self.path("f"), "rb") as f:
                    self.assertEqual(f.read(), after)

    def test_a_file_size_limit_is_a_failed_copy(self):
        text = self.file("f", b"x" * 5000)
        for limit, kept in ((0, 0), (1024, 1024)):
            with self.subTest(limit=limit):
                def prepare():
                    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
                with open(self.path("out"), "wb") as out:
                    result = subprocess.run([PAGERWRAP, text, text], stdout=out,
                                            stderr=subprocess.PIPE, preexec_fn=prepare,
                                            timeout=10)
                self.assertEqual((result.returncode, result.stderr), (1, b""))
                self.assertEqual(os.path.getsize(self.path("out")), kept)

    def test_usage_error_keeps_its_status_into_a_full_device(self):
        cases = [(["-n", "0"], 127), (["-n"], 127), (["-h"], 1), (["--version"], 1)]
        for args, status in cases:
            with self.subTest(args=args):
                with open("/dev/full", "wb") as full:
                    result = subprocess.run([PAGERWRAP] + args, stdout=full,
                                            stderr=subprocess.PIPE, env=self.env, timeout=10)
                self.assertEqual(result.returncode, status)

    def test_more_com_says_when_its_copy_fails(self):
        """A character device that is no terminal: pagerwrap pipes to the real more.com,
        which copies and must say that the copy failed; pagerwrap's status stays 0."""
        env = dict(os.environ, PATH=os.path.dirname(MORE_COM) + ":/usr/bin:/bin")
        with open("/dev/full", "wb") as full:
            result = subprocess.run([PAGERWRAP, self.file("f", b"text\n" * 100)], stdout=full,
                                    stderr=subprocess.PIPE, env=env, timeout=10)
        self.assertEqual((result.returncode, result.stderr),
                         (0, b"more.com: can't write output (No space left on device)\n"))


def closing(*fds):
    """A preexec_fn that closes `fds` in the child, as a caller's <&- or >&- does."""
    def close():
        for fd in fds:
            os.close(fd)
    return close


class Descriptors(Scratch):
    """Standard handles closed, descriptors in non-blocking mode, descriptors the caller
    leaves open: as cat takes them."""

    def run_closed(self, program, args, closed, stdout=None, stdin=None, env=None):
        return subprocess.run([program] + args, stdin=stdin or subprocess.DEVNULL,
                              stdout=stdout or subprocess.PIPE,
                              stderr=subprocess.PIPE, preexec_fn=closing(*closed),
                              env=env or self.env, cwd=self.dir, timeout=30)

    def test_closed_standard_handles(self):
        text = self.file("s.txt", b"one\ntwo\n")
        # (closed, output, status, what the pager or the pipe gets)
        cases = [
            ((0,), "pipe", 0, b"one\ntwo\n"),
            ((0,), "console", 0, b"one\r\ntwo\r\n"),
            ((2,), "console", 0, b"one\r\ntwo\r\n"),
            ((0, 2), "pipe", 0, b"one\ntwo\n"),
            ((1,), None, 1, None),
            ((0, 1, 2), None, 1, None),
        ]
        for closed, output, status, expected in cases:
            with self.subTest(closed=closed, output=output):
                if os.path.exists(self.record):
                    os.remove(self.record)
                stdout = open(os.devnull, "wb") if output == "console" else None
                result = self.run_closed(PAGERWRAP, [text], closed, stdout=stdout)
                if stdout:
                    stdout.close()
                self.assertEqual(result.returncode, status, result.stderr)
                # A closed output is a failed write: no other message stands for it.
                self.assertNotIn(b"output file", result.stderr)
                self.assertEqual(self.received(), expected)

    def test_a_closed_handle_named_as_a_file_is_not_read_as_empty(self):
        """A name that leads to a standard handle closed at the start, however it gets
        there, fails as '-' does on each route, and the list stops at it; the null device
        named as such is the empty file it is."""
        after = self.file("after", b"after\n")
        os.symlink("/dev/stdin", self.path("to-stdin"))
        os.symlink("/dev/fd/2", self.path("to-fd2"))
        # (closed handles, name, fails as '-' does)
        cases = [
            ((0,), "-", True),
            ((0,), "/dev/stdin", True),
            ((0,), "/dev/fd/0", True),
            ((0,), "/proc/self/fd/0", True),
            ((0,), "/proc/%d/fd/0", True),
            ((0,), self.path("to-stdin"), True),
            ((2,), "/dev/stderr", True),
            ((2,), self.path("to-fd2"), True),
            ((0,), "/dev/null", False),
            ((), "/dev/stdin", False),
            ((2,), "/dev/stdin", False),
        ]
        for closed, name, fails in cases:
            for output in ("file", "pipe", "console"):
                with self.subTest(closed=closed, name=name, output=output):
                    if 0 in closed and os.environ.get("UNDER_EMULATION"):
                        self.skipTest("under user-mode emulation (qemu 7.2) the kernel hands "
                                      "the emulator its program as the lowest free handle: a "
                                      "closed standard input is that")
                    if os.path.exists(self.record):
                        os.remove(self.record)
                    out_path = self.path("out")
                    with open(out_path if output == "file" else os.devnull, "wb") as out:
                        stdout = None if output == "pipe" else out
                        # The process's own number, known only once it runs.
                        args = ["-c", 'exec "$0" "$(printf "$1" $$)" "$2"', PAGERWRAP, name,
                                after] if "%d" in name else [name, after]
                        program = "/bin/sh" if "%d" in name else PAGERWRAP
                        result = self.run_closed(program, args, closed, stdout=stdout)
                    if output == "file":
                        with open(out_path, "rb") as f:
                            got = f.read()
                    else:
                        got = self.received()
                    self.assertEqual(result.returncode, 1 if fails and output == "file" else 0,
                                     result.stderr)
                    copied = b"after\r\n" if output == "console" else b"after\n"
                    self.assertEqual(got, b"" if fails else copied)

    def test_a_closed_standard_output_into_a_file_copy(self):
        """Into a file (standard input copied): the copy's write fails, status 1, as cat."""
        with open(self.file("in", b"text\n")) as stdin:
            result = self.run_closed(PAGERWRAP, [], (1,), stdin=stdin)
        self.assertEqual((result.returncode, result.stderr), (1, b""))

    def test_more_com_says_why_its_copy_failed(self):
        env = dict(os.environ)
        cases = [
            # (closed, standard input, message)
            ((0,), None, b"more.com: can't read input (Bad file descriptor)\n"),
            ((1,), b"text\n", b"more.com: can't write output (Bad file descriptor)\n"),
        ]
        for closed, stdin, message in cases:
            with self.subTest(closed=closed):
                if closed == (0,) and os.environ.get("UNDER_EMULATION"):
                    continue  # the emulator takes a closed handle 0 for its own files
                result = subprocess.run([MORE_COM], input=stdin, stderr=subprocess.PIPE,
                                        preexec_fn=closing(*closed), env=env, timeout=10)
                self.assertEqual((result.returncode, result.stderr), (1, message))
        directory = os.open(self.dir, os.O_RDONLY)
        self.addCleanup(os.close, directory)
        result = subprocess.run([MORE_COM], stdin=directory, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env, timeout=10)
        self.assertEqual((result.returncode, result.stderr),
                         (1, b"more.com: can't read input (Is a directory)\n"))

    def test_no_descriptor_beyond_the_standard_ones_reaches_the_pager(self):
        """The caller's descriptors 5 and 200 (not close-on-exec) stay from the pager, and
        from the pager more.com starts on a terminal, also where close_range fails."""
        self.set_pager('exec ls /proc/self/fd > "$PAGER_RECORD"\n')
        text = self.file("f", b"F\n")
        null = os.open(os.devnull, os.O_RDONLY)
        for fd in (5, 200):
            os.dup2(null, fd, inheritable=True)
            self.addCleanup(os.close, fd)
        os.close(null)
        rules = [[]]
        if seccomp_works():
            rules += [["close_range=ENOSYS"], ["close_range:4=EINVAL"], ["close_range=EPERM"]]
        for rule in rules:
            for output in ("console", "pipe"):
                with self.subTest(rule=rule, output=output):
                    if os.path.exists(self.record):
                        os.remove(self.record)
                    prefix = [SECCOMP_RUN] + rule + ["--"] if rule else []
                    stdout = open(os.devnull, "wb") if output == "console" else subprocess.PIPE
                    result = subprocess.run(prefix + [PAGERWRAP, text], stdout=stdout,
                                            stderr=subprocess.PIPE, env=self.env,
                                            pass_fds=(5, 200), timeout=30)
                    if output == "console":
                        stdout.close()
                    self.assertEqual(result.returncode, 0, result.stderr)
                    # The listing itself takes descriptor 3.
                    self.assertEqual(self.received(), b"0\n1\n2\n3\n")
            with self.subTest(rule=rule, program="more.com on a terminal"):
                master, slave = os.openpty()
                self.addCleanup(os.close, master)
                pager = self.path("more.com") + " -"
                env = dict(self.env, PAGER=pager)
                prefix = [SECCOMP_RUN] + rule + ["--"] if rule else []
                if os.path.exists(self.record):
                    os.remove(self.record)
                result = subprocess.run(prefix + [MORE_COM], input=b"text\n", stdout=slave,
                                        stderr=subprocess.PIPE, env=env, pass_fds=(5, 200),
                                        timeout=30)
                os.close(slave)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.received(), b"0\n1\n2\n3\n")

    def test_a_non_blocking_output_read_late_gets_every_byte(self):
        import fcntl
        data = os.urandom(1 << 20)
        text = self.file("big", data)
        env = dict(self.env, PATH=os.path.dirname(MORE_COM) + ":/usr/bin:/bin")
        for args in ([text], []):
            with self.subTest(args=len(args)), open(text, "rb") as stdin:
                reader, writer = os.pipe()
                fcntl.fcntl(writer, fcntl.F_SETFL, os.O_NONBLOCK)
                process = subprocess.Popen([PAGERWRAP] + args, stdin=stdin, stdout=writer,
                                           stderr=subprocess.PIPE, env=env)
                os.close(writer)
                time.sleep(1)  # the reader comes late: the pipe has long been full
                got = read_to_end(reader, 30, "pagerwrap's output to end")
                os.close(reader)
                self.assertEqual(process.wait(10), 0)
                self.assertEqual(process.stderr.read(), b"")
                process.stderr.close()
                self.assertEqual(len(got), len(data))
                self.assertTrue(got == data)

    def test_a_non_blocking_input_written_slowly_gets_every_byte(self):
        import fcntl
        lines = [b"line %d\r\n" % i for i in range(6)]
        for output in ("file", "console", "pipe"):
            with self.subTest(output=output):
                if os.path.exists(self.record):
                    os.remove(self.record)
                reader, writer = os.pipe()
                fcntl.fcntl(reader, fcntl.F_SETFL, os.O_NONBLOCK)
                out_path = self.path("out")
                stdout = {"file": lambda: open(out_path, "wb"),
                          "console": lambda: open(os.devnull, "wb")}.get(output,
                                                                     lambda: subprocess.PIPE)()
                process = subprocess.Popen([PAGERWRAP], stdin=reader, stdout=stdout,
                                           stderr=subprocess.PIPE, env=self.env)
                os.close(reader)
                for line in lines:
                    os.write(writer, line)
                    time.sleep(0.1)
                os.close(writer)
                self.assertEqual(process.wait(10), 0)
                self.assertEqual(process.stderr.read(), b"")
                process.stderr.close()
                if output == "file":
                    stdout.close()
                    with open(out_path, "rb") as f:
                        self.assertEqual(f.read(), b"".join(lines))
                elif output == "console":
                    stdout.close()
                    self.assertEqual(self.received(), b"".join(lines))
                else:
                    self.assertEqual(process.stdout.read(), b"")
                    process.stdout.close()
                    self.assertEqual(self.received(), b"".join(lines))


class CallersSignals(Scratch):
    """Dispositions that pagerwrap's caller set stay the caller's."""

    def test_an_ignored_ending_signal_stays_ignored(self):
        for sig in (signal.SIGINT, signal.SIGQUIT, signal.SIGTERM):
            with self.subTest(sig=sig):
                def ignore():
                    signal.signal(sig, signal.SIG_IGN)
                process = self.feed(b"1\n2\n3\n4\n5\n", preexec_fn=ignore)
                process.send_signal(sig)
                time.sleep(0.1)
                process.stdin.write(b"6\n7\n8\n9\n10\n")
                process.stdin.close()
                self.assertEqual(process.wait(10), 0)
                self.assertEqual(self.received(),
                                 b"".join(b"%d\r\n" % i for i in range(1, 11)))

    def test_an_ignored_child_signal_does_not_fail_the_wait(self):
        def ignore():
            signal.signal(signal.SIGCHLD, signal.SIG_IGN)
        for output in ("console", "pipe"):
            with self.subTest(output=output):
                stdout = subprocess.DEVNULL if output == "console" else subprocess.PIPE
                result = subprocess.run([PAGERWRAP, self.file("f", b"F\n")], stdout=stdout,
                                        stderr=subprocess.PIPE, env=self.env,
                                        preexec_fn=ignore, timeout=10)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertIn(self.received(), (b"F\r\n", b"F\n"))


class Terminal(unittest.TestCase):
    """pagerwrap, the built more.com and the host's more and less on a pseudo-terminal, as
    a user at a shell meets them. Programs are copies in a scratch directory that another
    user can run; a run as root goes as a user of its own with a small process limit, and
    whatever is left of a run's session is killed."""

    def setUp(self):
        self.dir = os.path.realpath(tempfile.mkdtemp(prefix="pagerterm"))
        self.addCleanup(shutil.rmtree, self.dir, True)
        os.chmod(self.dir, 0o755)
        self.bin = os.path.join(self.dir, "bin")
        os.mkdir(self.bin)
        for program in (PAGERWRAP, MORE_COM, FWDLET):
            shutil.copy(program, self.bin)
        self.text = os.path.join(self.dir, "text")
        with open(self.text, "w") as f:
            f.write("".join("line %03d\r\n" % i for i in range(1, 6)))
        self.long = os.path.join(self.dir, "long")
        with open(self.long, "w") as f:
            f.write("".join("line %03d\n" % i for i in range(1, 300)))
        for name in os.listdir(self.dir):
            os.chmod(os.path.join(self.dir, name), 0o755)

    def env(self, pager):
        env = {"TERM": "xterm", "LINES": "24", "COLUMNS": "80", "HOME": self.dir,
               "PATH": self.bin + ":/usr/bin:/bin"}
        if pager is not None:
            env["PAGER"] = pager
        return env

    def start(self, args, env):
        """pagerwrap ARGS on a new terminal; (pid, the terminal's master end)."""
        user = own_uid() if os.geteuid() == 0 else os.getuid()
        # Room for 64 more than the user runs already.
        limit = processes_of(user) + 64
        drop = drop_to(self, user if os.geteuid() == 0 else None)
        pid, fd = pty.fork()
        if pid == 0:
            try:
                if drop:
                    # The terminal is the user's, as after a login: the pager can open it
                    # by name (and a shell escape from it reads it).
                    os.fchown(0, user, -1)
                    drop()
                limit = min(limit, resource.getrlimit(resource.RLIMIT_NPROC)[1])
                resource.setrlimit(resource.RLIMIT_NPROC, (limit, limit))
                os.execve(os.path.join(self.bin, "pagerwrap"), ["pagerwrap"] + args, env)
            finally:
                os._exit(126)
        self.addCleanup(self.kill_session, pid)
        self.addCleanup(os.close, fd)
        import fcntl
        import struct
        import termios
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        return pid, fd

    @staticmethod
    def kill_session(sid):
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open("/proc/%s/stat" % entry) as f:
                        fields = f.read().rsplit(")", 1)[1].split()
                    if int(fields[3]) == sid:
                        os.kill(int(entry), signal.SIGKILL)
                except (OSError, IndexError, ValueError):
                    pass
        try:
            os.waitpid(sid, 0)
        except ChildProcessError:
            pass

    @staticmethod
    def read_for(fd, seconds, until=None):
        seen = b""
        deadline = time.time() + seconds
        while time.time() < deadline and not (until and until in seen):
            ready, _, _ = select.select([fd], [], [], 0.05)
            if ready:
                try:
                    chunk = os.read(fd, 65536)
                except OSError:
                    break
                if not chunk:
                    break
                seen += chunk
        return seen

    @staticmethod
    def ended(pid):
        done, status = os.waitpid(pid, os.WNOHANG)
        return os.waitstatus_to_exitcode(status) if done else None

    def finish(self, pid, fd, keys=b"q"):
        """Sends KEYS until pagerwrap ends; its status and what the terminal showed."""
        shown = b""
        deadline = time.time() + 10
        while time.time() < deadline:
            status = self.ended(pid)
            if status is not None:
                return status, shown + self.read_for(fd, 0.2)
            os.write(fd, keys)
            shown += self.read_for(fd, 0.3)
        self.fail("pagerwrap did not end")

    def page(self, pager):
        """pagerwrap on the short text with PAGER `pager`, ended with q; its status and
        what the terminal showed."""
        pid, fd = self.start([self.text], self.env(pager))
        shown = self.read_for(fd, 5, until=b"line 005")
        status, rest = self.finish(pid, fd)
        self.kill_session(pid)
        return status, shown + rest

    def test_a_pager_that_leads_back_to_pagerwrap_shows_the_page_once(self):
        os.symlink(os.path.join(self.bin, "pagerwrap"), os.path.join(self.bin, "pg"))
        subprocess.run([os.path.join(self.bin, "fwdlet"), "-s",
                        os.path.join(self.bin, "pagerwrap"), os.path.join(self.bin, "fw")],
                       check=True)
        # How often the PAGER starts, counted by a shell that leads on to pagerwrap: once
        # where pagerwrap reads the marked pipe, and where a pipe of the wrapper's own hides
        # the mark, as often as more.com's bound on the depth lets it.
        starts = os.path.join(self.dir, "starts")
        counted = "echo >> %s; " % starts
        for pager, started in (
                (os.path.join(self.bin, "pg"), None), (os.path.join(self.bin, "fw"), None),
                ("pg", None), (" pagerwrap", None), ("env pagerwrap", None),
                ("more.com", None), ("pagerwrap -n 5", None),
                (counted + "exec pagerwrap", 1), (counted + "pagerwrap", 1),
                (counted + "cat | pagerwrap", DEEPEST_PAGER)):
            with self.subTest(pager=pager):
                with open(starts, "w"):
                    os.chmod(starts, 0o666)
                status, shown = self.page(pager)
                self.assertEqual(status, 0, shown)
                self.assertEqual(shown.count(b"line 003"), 1, shown)
                if started is not None:
                    with open(starts) as f:
                        self.assertEqual(len(f.read().splitlines()), started, shown)

    @unittest.skipIf(os.environ.get("UNDER_EMULATION"), "under user-mode emulation (qemu 7.2) "
                     "posix_spawn cannot report that the program could not start")
    def test_a_pager_that_cannot_start_is_said_and_the_page_shown(self):
        """A PAGER that is empty or blank names no pager: passed over without a word."""
        for pager, said in (("nosuchpager", True), (" nosuchpager -x", True),
                            ("/no/such/pager", True), ("", False), (" \t ", False)):
            with self.subTest(pager=pager):
                status, shown = self.page(pager)
                self.assertEqual(status, 0, shown)
                self.assertEqual(shown.count(b"can't start PAGER"), 1 if said else 0, shown)
                if said:
                    self.assertIn(b"more.com: can't start PAGER '%s'" % pager.encode(), shown)
                self.assertEqual(shown.count(b"line 003"), 1, shown)

    @unittest.skipIf(os.environ.get("UNDER_EMULATION"), "under user-mode emulation (qemu 7.2) "
                     "posix_spawn cannot report that the program could not start")
    def test_a_pager_the_exec_refuses_is_a_script_only_where_it_is_text(self):
        """A PAGER file with no #! line that the exec refuses: the shell takes it only
        where it reads as text; a program for a machine no emulator takes, or data, is a
        PAGER that cannot start, and more shows the page."""
        script = b"echo from-script; cat\n"
        # (the file's bytes, run as a script)
        cases = [
            (script, True),
            (script + b"\0" * 16, True),
            (elf_header(0xBEEF), False),
            (b"\x7fELF" + script, False),
            (b"echo from-script\0; cat\n", False),
        ]
        for number, (data, runs) in enumerate(cases):
            with self.subTest(data=data[:24]):
                pager = os.path.join(self.bin, "pager%d" % number)
                with open(pager, "wb") as f:
                    f.write(data)
                os.chmod(pager, 0o755)
                status, shown = self.page(pager)
                self.assertEqual(status, 0, shown)
                self.assertEqual(shown.count(b"line 003"), 1, shown)
                refused = b"more.com: can't start PAGER '%s' (Exec format error)" % pager.encode()
                self.assertEqual(refused in shown, not runs, shown)
                self.assertEqual(b"from-script" in shown, runs, shown)

    def test_a_pager_with_shell_syntax_is_run_by_the_shell_as_written(self):
        """Metacharacters, and a first word the shell itself interprets (a reserved word, a
        special built-in, command)."""
        for pager in ("LESS=-X less", "cd / && less", "(less)", "less -X; true",
                      "exec less", "command less", "eval less", "! less", "exec less -X",
                      "{ less; }", ". /dev/null; less", "set -f; less", "export LESS=-X; less",
                      "trap '' HUP; less", "if true; then less; fi", "while less; do break; done",
                      "for x in 1; do less; done", "case x in x) less;; esac",
                      "until less; do :; done"):
            with self.subTest(pager=pager):
                status, shown = self.page(pager)
                self.assertEqual(status, 0, shown)
                self.assertNotIn(b"not found", shown)
                self.assertNotIn(b"can't start PAGER", shown)
                self.assertEqual(shown.count(b"line 003"), 1, shown)

    def test_a_shell_that_cannot_start_the_pager_leaves_the_text_to_the_next(self):
        """The shell's 127 before the pager read anything: more shows the text, once."""
        for pager in ("LESS=-X nosuchpager", "(nosuchpager)", "cd / && nosuchpager",
                      "exec nosuchpager", "command nosuchpager", "eval nosuchpager"):
            with self.subTest(pager=pager):
                status, shown = self.page(pager)
                self.assertEqual(status, 0, shown)
                self.assertIn(b"not found", shown)
                self.assertEqual(shown.count(b"line 003"), 1, shown)

    def recording_pager(self):
        """A PAGER that notes each of its runs, then is less; (PAGER, the runs file)."""
        runs_dir = os.path.join(self.dir, "runs")
        os.mkdir(runs_dir)
        os.chmod(runs_dir, 0o777)
        runs = os.path.join(runs_dir, "runs")
        script = os.path.join(self.bin, "recpager")
        with open(script, "w") as f:
            f.write('#!/bin/sh\necho run >> "%s"\nexec less "$@"\n' % runs)
        os.chmod(script, 0o755)
        return "recpager", runs

    @staticmethod
    def runs_of(runs):
        if not os.path.exists(runs):
            return 0
        with open(runs) as f:
            return f.read().count("run")

    def test_the_pagers_own_children_still_have_pager(self):
        """A shell escape from the pager that starts pagerwrap again uses PAGER there too;
        a mark exported by mistake, of any form, takes PAGER from nobody."""
        pager, runs = self.recording_pager()
        other = os.path.join(self.dir, "other")
        with open(other, "w") as f:
            f.write("other text\n")
        os.chmod(other, 0o644)
        pid, fd = self.start([self.long], self.env(pager))
        self.read_for(fd, 5, until=b"line 010")
        os.write(fd, b"!pagerwrap %s\n" % other.encode())
        shown = self.read_for(fd, 5, until=b"other text")
        self.assertIn(b"other text", shown)
        os.write(fd, b"q")
        self.read_for(fd, 2, until=b"RETURN")
        os.write(fd, b"\r")
        self.read_for(fd, 1)
        status, rest = self.finish(pid, fd)
        self.assertEqual(status, 0, shown + rest)
        self.assertEqual(self.runs_of(runs), 2, shown + rest)
        self.kill_session(pid)
        for mark in ("", "1", "0:0:1", "%d:%d:1" % (os.stat(self.text).st_dev,
                                                   os.stat(self.text).st_ino)):
            with self.subTest(mark=mark):
                before = self.runs_of(runs)
                env = dict(self.env(pager), MORE_COM_PAGER_IN_USE=mark)
                pid, fd = self.start([self.text], env)
                shown = self.read_for(fd, 5, until=b"line 005")
                status, rest = self.finish(pid, fd)
                self.kill_session(pid)
                self.assertEqual(status, 0, shown + rest)
                self.assertEqual(self.runs_of(runs), before + 1, shown + rest)

    def test_a_pager_that_quits_while_the_input_is_idle_ends_the_copy_at_once(self):
        fifo = os.path.join(self.dir, "fifo")
        os.mkfifo(fifo)
        os.chmod(fifo, 0o666)
        for pager in ("head -n1", "sh -c 'read line; echo \"$line\"'"):
            with self.subTest(pager=pager):
                pid, fd = self.start([fifo], self.env(pager))
                writer = open_for_writing(fifo, 10, "pagerwrap to open the FIFO it reads")
                try:
                    os.write(writer, b"first line\n")
                    # No second line comes: pagerwrap must see its pager gone without it.
                    shown = self.read_for(fd, 0.5)
                    deadline = time.time() + 5
                    status = self.ended(pid)
                    while status is None and time.time() < deadline:
                        time.sleep(0.05)
                        status = self.ended(pid)
                finally:
                    os.close(writer)
                    self.kill_session(pid)
                self.assertEqual(status, 0, shown)
                self.assertIn(b"first line", shown)

    def test_a_pager_that_ended_leaving_a_helper_on_its_input_ends_the_copy(self):
        """A pager whose helper holds its input for 20 s: once the pager has ended (by
        itself, or by Ctrl-C while more.com is blocked writing to it), pagerwrap ends at
        once, by SIGINT when the Ctrl-C came first."""
        big = os.path.join(self.dir, "big")
        with open(big, "w") as f:
            f.write("".join("line %06d\n" % i for i in range(400000)))
        os.chmod(big, 0o644)
        helper = "exec 3<&0; sleep 20 <&3 3<&- & exec 3<&-; "
        for pager, statuses in ((helper + "head -n 3", (0, -signal.SIGINT)),
                                (helper + "head -n 3; exec sleep 30", (-signal.SIGINT,))):
            with self.subTest(pager=pager):
                pid, fd = self.start([big], self.env(pager))
                shown = self.read_for(fd, 5, until=b"line 000002")
                self.assertIn(b"line 000002", shown)
                time.sleep(0.3)  # more.com fills the pipe the helper holds
                os.write(fd, b"\x03")
                deadline = time.time() + 10
                status = self.ended(pid)
                while status is None and time.time() < deadline:
                    time.sleep(0.05)
                    status = self.ended(pid)
                self.kill_session(pid)
                self.assertIn(status, statuses, shown)

    def test_ctrl_backslash_is_the_pagers_key(self):
        """Ctrl-\\ while paging: pagerwrap goes on waiting while the pager runs and takes
        keys; after q it ends (by the signal, which it caught), and the terminal's modes
        are what they were before."""
        import termios
        master, slave = os.openpty()
        fresh = termios.tcgetattr(slave)
        os.close(master)
        os.close(slave)
        for pager in ("less", None):
            with self.subTest(pager=pager or "more"):
                pid, fd = self.start([self.long], self.env(pager))
                self.read_for(fd, 5, until=b"line 010")
                os.write(fd, b"\x1c")
                self.read_for(fd, 0.5)
                self.assertIsNone(self.ended(pid), "pagerwrap ended while its pager ran")
                os.write(fd, b" ")
                self.assertIn(b"line 030", self.read_for(fd, 5, until=b"line 030"),
                              "the pager no longer takes keys")
                status, _ = self.finish(pid, fd)
                self.assertEqual(status, -signal.SIGQUIT)
                self.assertEqual(termios.tcgetattr(fd), fresh)


class JobControl(unittest.TestCase):
    """Ctrl-Z in an interactive shell on a real terminal (tmux): as with cat FILE | pager,
    the shell says the job stopped only after the pager has handled the stop."""

    slow_pager = """#!/usr/bin/env python3
import os, signal, sys, time
tty = os.open("/dev/tty", os.O_WRONLY)
def on_stop(sig, frame):
    time.sleep(0.5)  # a pager that takes its time: restoring the screen, say
    os.write(tty, b"pager-stopped\\r\\n")
    signal.signal(signal.SIGTSTP, signal.SIG_DFL)
    os.kill(os.getpid(), signal.SIGTSTP)
    os.write(tty, b"pager-continued\\r\\n")
    sys.exit(0)
signal.signal(signal.SIGTSTP, on_stop)
sys.stdin.buffer.read()
os.write(tty, b"pager-ready\\r\\n")
while True:
    time.sleep(1)
"""

    def setUp(self):
        self.tmux = shutil.which("tmux")
        if not self.tmux:
            if os.environ.get("CI"):
                self.fail("tmux is needed for the job-control test")
            self.skipTest("no tmux")
        self.dir = tempfile.mkdtemp(prefix="pagerjob")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.socket = "pagerjob%d" % os.getpid()
        self.addCleanup(subprocess.run, [self.tmux, "-L", self.socket, "kill-server"],
                        stderr=subprocess.DEVNULL)
        pager = os.path.join(self.dir, "slowpager")
        with open(pager, "w") as f:
            f.write(self.slow_pager)
        os.chmod(pager, 0o755)
        with open(os.path.join(self.dir, "text"), "w") as f:
            f.write("some text\n")

    def tmux_run(self, *args):
        return subprocess.run([self.tmux, "-L", self.socket, "-f", "/dev/null"] + list(args),
                              stdout=subprocess.PIPE, check=True, timeout=10).stdout

    def screen(self):
        return self.tmux_run("capture-pane", "-p", "-t", "job").decode()

    def wait_for(self, text, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if text in self.screen():
                return
            time.sleep(0.05)
        self.fail("%r never shown:\n%s" % (text, self.screen()))

    def test_the_shell_says_stopped_only_after_the_pager_stopped(self):
        path = ":".join([os.path.dirname(PAGERWRAP), os.path.dirname(MORE_COM), "/usr/bin",
                         "/bin"])
        shell = ("env -i TERM=screen PATH=%s PAGER=%s PS1='$ ' bash --norc --noprofile -i"
                 % (shlex.quote(path), shlex.quote(os.path.join(self.dir, "slowpager"))))
        self.tmux_run("new-session", "-d", "-s", "job", "-x", "80", "-y", "24", "-c", self.dir,
                      shell)
        self.wait_for("$")
        self.tmux_run("send-keys", "-t", "job", "pagerwrap text", "Enter")
        self.wait_for("pager-ready")
        self.tmux_run("send-keys", "-t", "job", "C-z")
        self.wait_for("Stopped")
        shown = self.screen()
        self.assertIn("pager-stopped", shown)
        self.assertLess(shown.index("pager-stopped"), shown.index("Stopped"), shown)
        # fg continues the whole job; the pager ends, and so does pagerwrap.
        self.tmux_run("send-keys", "-t", "job", "fg", "Enter")
        self.wait_for("pager-continued")
        self.tmux_run("send-keys", "-t", "job", "echo status=$?", "Enter")
        self.wait_for("status=0")


    term_pager = """#!/usr/bin/env python3
import os, signal, sys
tty = os.open("/dev/tty", os.O_RDWR)
signal.signal(signal.SIGTERM, lambda sig, frame: os.write(tty, b"pager-got-TERM\\r\\n"))
sys.stdin.buffer.read()
os.write(tty, b"pager-ready\\r\\n")
while os.read(tty, 1) != b"q":
    pass
"""

    def start_shell(self, pager):
        # A server of its own for each shell: one whose last session was just killed may
        # still be exiting, and would refuse the next session.
        self.shells = getattr(self, "shells", 0) + 1
        self.socket = "pagerjob%d-%d" % (os.getpid(), self.shells)
        self.addCleanup(subprocess.run, [self.tmux, "-L", self.socket, "kill-server"],
                        stderr=subprocess.DEVNULL)
        path = ":".join([os.path.dirname(PAGERWRAP), os.path.dirname(MORE_COM), "/usr/bin",
                         "/bin"])
        shell = ("env -i TERM=screen PATH=%s PAGER=%s PS1='$ ' bash --norc --noprofile -i"
                 % (shlex.quote(path), shlex.quote(pager)))
        self.tmux_run("new-session", "-d", "-s", "job", "-x", "80", "-y", "24", "-c", self.dir,
                      shell)
        self.wait_for("$")
        return int(self.tmux_run("display", "-p", "-t", "job", "#{pane_pid}"))

    @staticmethod
    def in_session(session, name):
        """The processes named `name` in the session `session`."""
        found = []
        for entry in os.listdir("/proc"):
            try:
                with open("/proc/%s/stat" % entry) as f:
                    head, tail = f.read().rsplit(")", 1)
                if head.split("(", 1)[1] == name and int(tail.split()[3]) == session:
                    found.append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
        return found

    def test_a_signal_to_more_com_alone_ends_its_pager_first(self):
        """kill -TERM to more.com while its pager runs: the pager gets it, more.com waits
        for it, and the shell's prompt comes back only after the pager has ended."""
        with open(os.path.join(self.dir, "long"), "w") as f:
            f.write("".join("line %03d\n" % i for i in range(1, 300)))
        # A PAGER with shell syntax has a shell between more.com and less, which the signal
        # ends first: less then ends by it too, and is waited for.
        for name in ("less", "LESS=-X less", "termpager"):
            with self.subTest(pager=name):
                if name == "LESS=-X less" and os.environ.get("UNDER_EMULATION"):
                    self.skipTest("under user-mode emulation (qemu 7.2) PR_SET_CHILD_SUBREAPER "
                                  "is refused: what the shell leaves is nobody's to wait for")
                pager = name
                if pager == "termpager":
                    path = os.path.join(self.dir, pager)
                    with open(path, "w") as f:
                        f.write(self.term_pager)
                    os.chmod(path, 0o755)
                    pager = path
                session = self.start_shell(pager)
                # The shell's answer, unlike the command line, says "ended-42".
                self.tmux_run("send-keys", "-t", "job", "pagerwrap long; echo ended-$((6*7)):$?",
                              "Enter")
                self.wait_for("pager-ready" if name == "termpager" else "line 001")
                more_com = self.in_session(session, "more.com")
                self.assertEqual(len(more_com), 1, more_com)
                os.kill(more_com[0], signal.SIGTERM)
                if name != "termpager":
                    # less ends by it; pagerwrap returns after, never while less runs.
                    self.wait_for("ended-42:0")
                    self.assertEqual(self.in_session(session, "less"), [], self.screen())
                else:
                    # A pager that only notes it keeps the terminal, and pagerwrap waits.
                    self.wait_for("pager-got-TERM")
                    time.sleep(0.5)
                    self.assertNotIn("ended-42", self.screen())
                    self.assertEqual(self.in_session(session, "more.com"), more_com)
                    self.tmux_run("send-keys", "-t", "job", "q", "Enter")
                    self.wait_for("ended-42:0")
                    self.assertEqual(self.in_session(session, "more.com"), [])
                self.tmux_run("kill-session", "-t", "job")

    def page_in_shell(self, pager):
        """pagerwrap on a long text through PAGER `pager` in a new shell, its first page
        shown; the shell's session. The shell's answer, unlike the command line, says
        "ended-42"."""
        with open(os.path.join(self.dir, "long"), "w") as f:
            f.write("".join("line %03d\n" % i for i in range(1, 300)))
        session = self.start_shell(pager)
        # Whatever a case leaves in the session (a background sleep) goes with it.
        self.addCleanup(Terminal.kill_session, session)
        self.tmux_run("send-keys", "-t", "job", "pagerwrap long; echo ended-$((6*7)):$?",
                      "Enter")
        self.wait_for("line 001")
        return session

    def assert_prompt_only_after_q(self, session, status, left=None, ended_by_more_com=False):
        """less still runs and pagerwrap has not returned; after q (or SIGTERM sent to
        more.com alone), the shell gets `status` and the next command, with nothing of the
        pager left but `left` (not waited for)."""
        time.sleep(0.5)
        self.assertNotIn("ended-42", self.screen())
        self.assertEqual(len(self.in_session(session, "less")), 1, self.screen())
        if ended_by_more_com:
            more_com = self.in_session(session, "more.com")
            self.assertEqual(len(more_com), 1, more_com)
            os.kill(more_com[0], signal.SIGTERM)
        else:
            self.tmux_run("send-keys", "-t", "job", "q")
        self.wait_for("ended-42:%d" % status)
        self.assertEqual(self.in_session(session, "less"), [], self.screen())
        self.assertEqual(self.in_session(session, "more.com"), [], self.screen())
        leftover = self.in_session(session, left) if left else []
        for pid in leftover:
            os.kill(pid, signal.SIGKILL)
        self.assertEqual(len(leftover), 1 if left else 0)
        self.tmux_run("send-keys", "-t", "job", "echo typed-$((1+1))", "Enter")
        self.wait_for("typed-2")
        self.tmux_run("kill-session", "-t", "job")

    def test_a_signal_to_pagerwrap_alone_waits_for_the_pager(self):
        """An ending signal sent to pagerwrap alone (a script, a supervisor): it stops
        feeding, waits for the pager, and the shell sees the signal only after q. (bash
        takes a command's death by SIGINT as its own Ctrl-C and drops the rest of the line:
        the case without a terminal covers SIGINT.)"""
        for sig in (signal.SIGHUP, signal.SIGTERM):
            with self.subTest(sig=sig):
                session = self.page_in_shell("less")
                pagerwrap = self.in_session(session, "pagerwrap")
                self.assertEqual(len(pagerwrap), 1, pagerwrap)
                os.kill(pagerwrap[0], sig)
                self.assert_prompt_only_after_q(session, 128 + sig)

    @unittest.skipIf(os.environ.get("UNDER_EMULATION"), "under user-mode emulation (qemu 7.2) "
                     "PR_SET_CHILD_SUBREAPER is refused: what the shell leaves is nobody's to "
                     "wait for")
    def test_ctrl_backslash_ending_the_shell_before_less_is_waited_out(self):
        """Ctrl-\\ ends the shell between more.com and less while less takes the key: more.com
        waits for less, not for what the shell started in the background; a signal sent
        to more.com alone ends that wait, less first; Ctrl-Z meanwhile stops the job once
        less has stopped, and fg continues it."""
        # (PAGER, what it leaves running that is not waited for, what ends less: q, a
        # signal to more.com alone, or q after Ctrl-Z and fg)
        cases = [("LESS=-X less", None, "q"), ("cd / && less", None, "q"),
                 ("sleep 600 & less", "sleep", "q"), ("LESS=-X less", None, "signal"),
                 ("LESS=-X less", None, "stop"), ("cd / && less", None, "stop")]
        for pager, left, ending in cases:
            with self.subTest(pager=pager, ending=ending):
                session = self.page_in_shell(pager)
                self.tmux_run("send-keys", "-t", "job", "C-\\")
                if ending == "stop":
                    self.assert_stopped_then_continued(session)
                else:
                    self.assert_prompt_only_after_q(session, 128 + signal.SIGQUIT, left,
                                                    ending == "signal")

    @staticmethod
    def states(session, names):
        """The state letters (/proc's stat) of the processes named `names` in `session`."""
        found = []
        for name in names:
            for pid in JobControl.in_session(session, name):
                try:
                    with open("/proc/%d/stat" % pid) as f:
                        found.append(f.read().rsplit(")", 1)[1].split()[0])
                except OSError:
                    pass
        return found

    def wait_for_states(self, session, names, wanted, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            got = self.states(session, names)
            if len(got) == len(names) and all(state in wanted for state in got):
                return
            time.sleep(0.05)
        self.fail("%s not all in %s: %s\n%s" % (names, wanted, got, self.screen()))

    def assert_stopped_then_continued(self, session):
        """Once the shell between more.com and less has ended, Ctrl-Z stops less, more.com
        and pagerwrap, and the prompt is back (bash goes on with the list: 128 + SIGTSTP);
        fg continues them all, q ends less, and nothing is left running."""
        deadline = time.time() + 10
        while self.in_session(session, "sh") and time.time() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.in_session(session, "sh"), [], self.screen())
        jobs = ("pagerwrap", "more.com", "less")
        self.wait_for_states(session, jobs, "SR")
        self.tmux_run("send-keys", "-t", "job", "C-z")
        self.wait_for("ended-42:%d" % (128 + signal.SIGTSTP))
        self.wait_for_states(session, jobs, "T")
        self.tmux_run("send-keys", "-t", "job", "fg", "Enter")
        self.wait_for_states(session, jobs, "SR")
        self.tmux_run("send-keys", "-t", "job", "q")
        self.tmux_run("send-keys", "-t", "job", "echo fg-$((6*7)):$?", "Enter")
        self.wait_for("fg-42:%d" % (128 + signal.SIGQUIT))
        for name in jobs:
            self.assertEqual(self.in_session(session, name), [], self.screen())
        self.tmux_run("kill-session", "-t", "job")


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
        status = wait_for_exit(pid, 10, "pagerwrap to end after q")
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
