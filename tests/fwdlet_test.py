#!/usr/bin/env python3
"""fwdlet end to end: the built maker and the forwarders it writes, run as a user would."""

import os
import resource
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from fixtures import NOBODY, drop_to, fuse_mount, skip_unless_shared, tracer_works

FWDLET = os.environ["FWDLET"]
RECORDER = os.environ["RECORD_ARGS"]
MARKER = b"fwdletFORWARDINGPATHNAME="
USAGE = b"usage: fwdlet [-s] srcfile destfile\n"


def run(args, cwd=None, env=None, stdin=None, exe=FWDLET, argv0=None, limit_size=None,
        timeout=20):
    def limit():
        if limit_size is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit_size, limit_size))

    full_env = dict(os.environ)
    full_env.update(env or {})
    return subprocess.run([argv0 or exe] + list(args), executable=exe, cwd=cwd, env=full_env,
                          input=stdin, capture_output=True, preexec_fn=limit, timeout=timeout)


def no_set_id_start():
    """Why a set-id file starts here as a plain one, or None when the kernel grants it."""
    if os.environ.get("UNDER_EMULATION"):
        return "under user-mode emulation the kernel grants no set-id start"
    with open("/proc/self/status") as f:
        if any(line.split() == ["NoNewPrivs:", "1"] for line in f):
            return "no_new_privs is set: the kernel grants no set-id start"
    return None


def no_namespace():
    """Why no test can make a private mount namespace here, or None when it can."""
    if os.geteuid() != 0 or not shutil.which("unshare"):
        return "needs root and unshare for a private mount namespace"
    if subprocess.run(["unshare", "--mount", "true"], capture_output=True).returncode:
        return "no private mount namespace here"
    return None


def in_namespace(script, *args, env=None, timeout=30):
    """Runs the shell `script` with `args` as $1... in a private mount namespace."""
    return subprocess.run(["unshare", "--mount", "sh", "-c", script, "sh"] + list(args),
                          env=dict(os.environ, **(env or {})), capture_output=True,
                          timeout=timeout)


def sanitized():
    return b"__asan_init" in read(FWDLET)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def stored_path(path):
    """The target path a forwarder file carries, or None for the maker."""
    data = read(path)
    at = data.index(MARKER) + len(MARKER)
    return data[at:data.index(b"\0", at)] or None


def recorded(path):
    """Argument vector a recorder run wrote."""
    return read(path).split(b"\0")[:-1]


FOLD_FS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fold_fs.py")


def folding_mount(test, *options):
    """Mounts the folding filesystem (tests/fold_fs.py) on a fresh directory of `test`'s
    tree and returns its path; unmounted when the test ends. Skips the test, with the
    reason, where FUSE can't mount it."""
    mount = test.mkdirs("fold")
    return fuse_mount(test, mount, [FOLD_FS, mount] + list(options), test.path("fold.log"))


class Tree(unittest.TestCase):
    """A scratch directory with the recorder in it as `prog`."""

    def setUp(self):
        self.dir = os.path.realpath(tempfile.mkdtemp(prefix="fwdlet"))
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.prog = self.path("prog")
        shutil.copy(RECORDER, self.prog)
        self.record = self.path("record")

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def mkdirs(self, *parts):
        os.makedirs(self.path(*parts), exist_ok=True)
        return self.path(*parts)

    def entries(self, *parts):
        return sorted(os.listdir(self.path(*parts)))


class ClosedStandardHandles(Tree):
    """The maker takes closed standard handles first, so that nothing it opens gets their
    numbers and a closed output still fails; a forwarder leaves them to its target as the
    caller left them."""

    def test_maker_and_forwarder(self):
        lister = self.path("lister")
        with open(lister, "w") as f:
            f.write('#!/bin/sh\n: > "$LIST"\nfor fd in 0 1 2; do\n'
                    '    [ -e /proc/$$/fd/$fd ] && echo $fd >> "$LIST"\ndone\n')
        os.chmod(lister, 0o755)
        self.mkdirs("other")
        listing = self.path("list")
        for closing, open_ones in (("<&-", "1 2"), (">&-", "0 2"), ("2>&-", "0 1"),
                                   ("<&- >&- 2>&-", "")):
            with self.subTest(closing=closing):
                script = ('"$1" -s lister fw %s; echo "made $?" >&9; '
                          '"$1" prog other/copy %s; echo "copied $?" >&9; '
                          './fw %s; "$1" -h %s; echo "help $?" >&9' % ((closing,) * 4))
                result = subprocess.run(["sh", "-c", "exec 9>&1; " + script, "sh", FWDLET],
                                        cwd=self.dir, env=dict(os.environ, LIST=listing),
                                        capture_output=True, timeout=20)
                help_status = 0 if "1" in open_ones.split() else 255
                statuses = [line for line in result.stdout.split(b"\n")
                            if line.split(b" ")[0] in (b"made", b"copied", b"help")]
                self.assertEqual(statuses, [b"made 0", b"copied 0", b"help %d" % help_status])
                self.assertEqual(read(self.path("other", "copy")), read(self.prog))
                # The target's standard handles: the closed ones stay closed (under user-mode
                # emulation the emulator takes a closed handle 0 for its own files).
                with open(listing) as f:
                    if not os.environ.get("UNDER_EMULATION"):
                        self.assertEqual(f.read().split(), open_ones.split())
                os.remove(self.path("fw"))


class CommandLine(Tree):
    def test_table(self):
        made_b = ["b", "prog", "record"]
        untouched = ["prog"]
        # arguments, stdout, stderr, status, directory afterwards
        cases = [
            ([], b"", USAGE, 127, untouched),
            (["-h"], USAGE, b"", 0, untouched),
            (["-H"], USAGE, b"", 0, untouched),
            (["-?"], USAGE, b"", 0, untouched),
            (["-h", "prog", "b"], USAGE, b"", 0, untouched),
            (["prog", "b", "-help"], USAGE, b"", 0, untouched),
            (["prog"], b"", USAGE, 127, untouched),
            (["prog", "-s", "b"], b"", b"", 0, made_b),
            (["-s", "prog", "b"], b"", b"", 0, made_b),
            (["-symbolic", "prog", "b"], b"", b"", 0, made_b),
            (["prog", "b", "c"], b"", b"", 0, made_b),
            (["-", "prog", "b"], b"", b"", 0, made_b),
            (["-x", "prog", "b"], b"", b"", 0, made_b),
            (["--help"], b"", USAGE, 127, untouched),
            (["--help", "prog", "b"], b"", b"", 0, made_b),
            (["", "b"], b"", b"fwdlet: incorrect pathname.\n", 255, untouched),
            (["prog", ""], b"", b"fwdlet: incorrect pathname.\n", 255, untouched),
            (["prog", "prog"], b"", b"fwdlet: can't link 'prog' to itself.\n", 255, untouched),
            (["-s", "./prog", "prog"], b"", b"fwdlet: can't link 'prog' to itself.\n", 255,
             untouched),
        ]
        original = read(self.prog)
        for args, out, err, status, after in cases:
            with self.subTest(args=args):
                for name in os.listdir(self.dir):
                    if name != "prog":
                        os.remove(self.path(name))
                result = run(args, cwd=self.dir)
                self.assertEqual((result.stdout, result.stderr, result.returncode),
                                 (out, err, status))
                if after is made_b:
                    self.assertEqual(stored_path(self.path("b")), b"prog")
                    self.assertEqual(run([], exe=self.path("b"), cwd=self.dir,
                                         env={"RECORD_FILE": self.record}).returncode, 0)
                self.assertEqual(self.entries(), after)
                self.assertEqual(read(self.prog), original)

    def test_help_into_a_full_device_is_an_error(self):
        with open("/dev/full", "wb") as full:
            result = subprocess.run([FWDLET, "-h"], stdout=full, capture_output=False,
                                    stderr=subprocess.PIPE)
        self.assertEqual(result.returncode, 255)
        self.assertIn(b"fwdlet: can't write usage", result.stderr)


class ForwarderOrCopy(Tree):
    def test_same_directory_makes_a_forwarder_with_the_bare_name(self):
        result = run([self.prog, self.path("link")])
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(stored_path(self.path("link")), b"prog")
        self.assertTrue(os.access(self.path("link"), os.X_OK))

    def test_forwarder_is_the_maker_but_for_the_path_bytes(self):
        sub = self.mkdirs("deep", "er")
        self.assertEqual(run(["-s", self.prog, os.path.join(sub, "link")]).returncode, 0)
        maker, made = read(FWDLET), read(os.path.join(sub, "link"))
        self.assertEqual(len(maker), len(made))
        start = maker.index(MARKER) + len(MARKER)
        path = b"../../prog\0"
        self.assertEqual(made[start:start + len(path)], path)
        self.assertEqual(made[:start] + made[start + len(path):],
                         maker[:start] + maker[start + len(path):])

    def test_forwarder_mode_is_0777_less_the_umask(self):
        old = os.umask(0o027)
        try:
            self.assertEqual(run(["-s", "prog", "link"], cwd=self.dir).returncode, 0)
        finally:
            os.umask(old)
        self.assertEqual(os.stat(self.path("link")).st_mode & 0o7777, 0o750)

    def test_other_directory_makes_an_exact_copy_with_its_mode(self):
        other = self.mkdirs("other")
        os.chmod(self.prog, 0o751)
        result = run([self.prog, os.path.join(other, "copy")])
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(read(os.path.join(other, "copy")), read(self.prog))
        self.assertEqual(os.stat(os.path.join(other, "copy")).st_mode & 0o7777, 0o751)

    def test_symbolic_to_a_missing_source_still_writes_the_forwarder(self):
        other = self.mkdirs("other")
        result = run(["-s", self.path("missing"), os.path.join(other, "link")])
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(stored_path(os.path.join(other, "link")), b"../missing")
        result = run([], exe=os.path.join(other, "link"))
        self.assertEqual(result.returncode, 255)
        self.assertEqual(result.stderr,
                         b"fwdlet: can't exec/spawn '%s'.\n" % self.path("missing").encode())

    def test_copy_of_a_missing_source_fails_with_its_error_number(self):
        other = self.mkdirs("other")
        result = run([self.path("missing"), os.path.join(other, "copy")])
        self.assertEqual((result.returncode, result.stderr),
                         (2, b"fwdlet: DosCopy error (rc=2).\n"))
        self.assertEqual(self.entries("other"), [])

    def test_existing_destination_is_replaced_and_a_link_there_not_written_through(self):
        with open(self.path("victim"), "wb") as f:
            f.write(b"keep me")
        os.symlink("victim", self.path("link"))
        self.assertEqual(run(["prog", "link"], cwd=self.dir).returncode, 0)
        self.assertFalse(os.path.islink(self.path("link")))
        self.assertEqual(stored_path(self.path("link")), b"prog")
        self.assertEqual(read(self.path("victim")), b"keep me")

    def test_failed_write_leaves_the_old_destination_and_no_temporary(self):
        with open(self.path("dest"), "wb") as f:
            f.write(b"old destination")
        result = run(["prog", "dest"], cwd=self.dir, limit_size=100000)
        self.assertEqual((result.returncode, result.stderr),
                         (255, b"fwdlet: can't write 'dest'.\n"))
        self.assertEqual(read(self.path("dest")), b"old destination")
        self.assertEqual(self.entries(), ["dest", "prog"])


class Forwarding(Tree):
    def setUp(self):
        super().setUp()
        self.assertEqual(run(["prog", "link"], cwd=self.dir).returncode, 0)
        self.link = self.path("link")

    def test_arguments_pass_unchanged_element_0_included(self):
        args = ["", "two words", "'single'", '"double"', "line\nbreak", "grüße", "-h", "\\x\\"]
        result = run(args, exe=self.link, argv0="called-as", env={"RECORD_FILE": self.record})
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        self.assertEqual(recorded(self.record), [a.encode() for a in ["called-as"] + args])

    def test_exit_status_and_signal_death_pass_on(self):
        self.assertEqual(run([], exe=self.link, env={"RECORD_EXIT": "3"}).returncode, 3)
        self.assertEqual(run([], exe=self.link, env={"RECORD_EXIT": "0"}).returncode, 0)
        for sig in (signal.SIGTERM, signal.SIGKILL, signal.SIGSEGV):
            with self.subTest(sig=sig):
                result = run([], exe=self.link, env={"RECORD_SIGNAL": str(int(sig))})
                self.assertEqual(result.returncode, -sig)

    def test_standard_streams_are_shared(self):
        result = run([], exe=self.link, env={"RECORD_ECHO": "1"}, stdin=b"through\n")
        self.assertEqual((result.stdout, result.stderr), (b"through\n", b"to stderr\n"))

    def test_moved_tree_keeps_working_and_a_moved_forwarder_does_not(self):
        apps, bins = self.mkdirs("tree", "apps", "tool"), self.mkdirs("tree", "bin")
        shutil.copy(RECORDER, os.path.join(apps, "tool"))
        self.assertEqual(run(["-s", os.path.join(apps, "tool"), os.path.join(bins, "tool")])
                         .returncode, 0)
        os.rename(self.path("tree"), self.path("moved"))
        result = run(["x"], exe=self.path("moved", "bin", "tool"), env={"RECORD_FILE": self.record})
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(recorded(self.record), [self.path("moved", "bin", "tool").encode(), b"x"])

        os.rename(self.path("moved", "bin", "tool"), self.path("alone"))
        result = run([], exe=self.path("alone"))
        self.assertEqual(result.returncode, 255)
        self.assertEqual(result.stderr, b"fwdlet: can't exec/spawn '%s'.\n"
                         % os.path.normpath(self.path("..", "apps", "tool", "tool")).encode())

    def test_made_through_a_linked_directory_finds_its_target(self):
        real = self.mkdirs("real", "sub")
        os.symlink("real/sub", self.path("via"))
        apps = self.mkdirs("apps")
        shutil.copy(RECORDER, os.path.join(apps, "tool"))
        self.assertEqual(run(["-s", "apps/tool", "via/fwd"], cwd=self.dir).returncode, 0)
        self.assertEqual(stored_path(os.path.join(real, "fwd")), b"../../apps/tool")
        result = run([], exe=self.path("via", "fwd"), env={"RECORD_FILE": self.record})
        self.assertEqual((result.returncode, result.stderr), (0, b""))

        # and a target reached through the link
        shutil.copy(RECORDER, os.path.join(real, "tool"))
        self.assertEqual(run(["-s", "via/tool", "apps/fwd2"], cwd=self.dir).returncode, 0)
        self.assertEqual(stored_path(self.path("apps", "fwd2")), b"../real/sub/tool")
        self.assertEqual(run([], exe=self.path("apps", "fwd2")).returncode, 0)

    def test_non_executable_target(self):
        os.chmod(self.prog, 0o644)
        result = run([], exe=self.link)
        self.assertEqual((result.returncode, result.stderr),
                         (255, b"fwdlet: can't exec/spawn '%s'.\n" % self.prog.encode()))


class LinksThatLeadBack(Tree):
    """A link that would start itself: refused by the maker before anything is written,
    or, made behind its back, stopped at run time."""

    def test_refused_by_the_maker(self):
        def alias(d):
            os.symlink("prog", d("alias"))

        def linked_program(d):
            os.makedirs(d("bin"))
            os.makedirs(d("real"))
            shutil.copy(RECORDER, d("real", "tool"))
            os.symlink("../real/tool", d("bin", "tool"))

        def forwarder_to_prog(d):
            assert run(["-s", "prog", "b"], cwd=self.dir).returncode == 0

        def chain_to_prog(d):
            forwarder_to_prog(d)
            assert run(["-s", "b", "c"], cwd=self.dir).returncode == 0
            os.symlink("c", d("d"))

        def linked_directory(d):
            os.symlink(".", d("here"))

        def link_to_itself(d):
            os.symlink("x", d("x"))

        def state(path):
            """A link's contents, or a file's (a link to itself can't be read through)."""
            return ("link", os.readlink(path)) if os.path.islink(path) else ("file", read(path))

        cases = [
            # set-up, arguments, the file that must stay as it was
            (alias, ["alias", "prog"], "prog"),
            (alias, ["-s", "alias", "prog"], "prog"),
            (linked_program, ["-s", "bin/tool", "real/tool"], "real/tool"),
            (linked_program, ["bin/tool", "real/tool"], "real/tool"),
            (forwarder_to_prog, ["-s", "b", "prog"], "prog"),
            (chain_to_prog, ["-s", "d", "prog"], "prog"),
            (chain_to_prog, ["-s", "c", "b"], "b"),
            (linked_directory, ["-s", "here/prog", "prog"], "prog"),
            (linked_directory, ["here/./prog", "prog"], "prog"),
            (link_to_itself, ["-s", "x", "x"], "x"),
            (link_to_itself, ["x", "x"], "x"),
        ]
        original = read(self.prog)
        for setup, args, kept in cases:
            with self.subTest(args=args):
                for name in os.listdir(self.dir):
                    if name != "prog":
                        path = self.path(name)
                        if os.path.isdir(path) and not os.path.islink(path):
                            shutil.rmtree(path)
                        else:
                            os.remove(path)
                setup(self.path)
                before = state(self.path(kept))
                entries = self.entries()
                result = run(args, cwd=self.dir)
                self.assertEqual((result.returncode, result.stderr),
                                 (255, b"fwdlet: can't link '%s' to itself.\n" % args[-1].encode()))
                self.assertEqual(state(self.path(kept)), before)
                self.assertEqual(self.entries(), entries)
        self.assertEqual(read(self.prog), original)

    def test_a_link_to_a_name_of_another_file_is_made(self):
        os.symlink("prog", self.path("alias"))
        shutil.copy(RECORDER, self.path("other"))
        os.link(self.path("other"), self.path("hard"))
        for args in (["-s", "alias", "fw"], ["-s", "hard", "other"]):
            with self.subTest(args=args):
                self.assertEqual(run(args, cwd=self.dir).returncode, 0)
                result = run([], exe=self.path(args[-1]), env={"RECORD_FILE": self.record})
                self.assertEqual((result.returncode, result.stderr), (0, b""))

    def test_a_forwarder_whose_target_became_itself_stops(self):
        self.assertEqual(run(["-s", "prog", "fw"], cwd=self.dir).returncode, 0)
        os.remove(self.prog)
        os.symlink("fw", self.prog)
        start = time.time()
        result = run(["x"], exe=self.path("fw"))
        self.assertEqual((result.returncode, result.stderr),
                         (127, b"fwdlet: '%s' forwards to itself.\n" % self.prog.encode()))
        self.assertLess(time.time() - start, 5)


class OddNamesAndStarts(Tree):
    """Directories with a '\\' in their names, files replaced while they start, starts
    without /proc, names that are no files."""

    def test_a_tree_under_a_backslash_directory(self):
        odd = self.mkdirs("x\\y")
        apps, bins = os.path.join(odd, "apps"), os.path.join(odd, "bin")
        os.makedirs(apps)
        os.makedirs(bins)
        shutil.copy(RECORDER, os.path.join(apps, "tool"))
        shutil.copy(FWDLET, os.path.join(bins, "fwdlet"))
        maker = os.path.join(bins, "fwdlet")
        # The maker installed there, plain names from a current directory like it.
        result = run(["-s", "../apps/tool", "tool"], cwd=bins, exe=maker)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(stored_path(os.path.join(bins, "tool")), b"../apps/tool")
        result = run(["../apps/tool", "copy"], cwd=bins, exe=maker)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(read(os.path.join(bins, "copy")), read(RECORDER))
        result = run(["-s", "../apps/tool", "sub\\tool"], cwd=bins, exe=maker)
        self.assertEqual(result.returncode, 255, "a '\\' of the user's still separates")
        # Moved as a whole under another such directory, it keeps working.
        os.rename(self.path("x\\y"), self.path("we\\ird"))
        forwarder = self.path("we\\ird", "bin", "tool")
        result = run(["arg"], exe=forwarder, env={"RECORD_FILE": self.record})
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(recorded(self.record), [forwarder.encode(), b"arg"])

    def test_a_forwarder_re_made_while_it_runs(self):
        """One process re-makes the forwarder, and the maker itself, over and over while
        another runs them: every run forwards, or shows the usage."""
        maker = self.path("fwdlet")
        shutil.copy(FWDLET, maker)
        self.assertEqual(run(["-s", "prog", "fw"], cwd=self.dir).returncode, 0)
        stop = threading.Event()

        def remake():
            while not stop.is_set():
                subprocess.run([FWDLET, "-s", "prog", "fw"], cwd=self.dir, capture_output=True)
                staged = self.path("fwdlet.new")
                shutil.copy(FWDLET, staged)
                os.rename(staged, maker)

        worker = threading.Thread(target=remake)
        worker.start()
        failures = []
        try:
            for i in range(300):
                result = run([str(i)], exe=self.path("fw"), env={"RECORD_EXIT": "7"})
                if result.returncode != 7:
                    failures.append((i, result.returncode, result.stderr))
                result = run(["-h"], exe=maker)
                if (result.returncode, result.stdout) != (0, USAGE):
                    failures.append((i, "maker", result.returncode, result.stderr))
        finally:
            stop.set()
            worker.join()
        self.assertEqual(failures, [])

    @unittest.skipUnless(os.geteuid() == 0, "needs root to run as another user")
    def test_an_execute_only_forwarder_run_by_another_user(self):
        os.chmod(self.dir, 0o755)
        out = self.mkdirs("out")
        os.chmod(out, 0o777)
        self.assertEqual(run(["-s", "prog", "fw"], cwd=self.dir).returncode, 0)
        for name in ("prog", "fw"):
            os.chmod(self.path(name), 0o711)

        record = os.path.join(out, "record")
        result = subprocess.run([self.path("fw"), "x"], preexec_fn=drop_to(self, NOBODY),
                                capture_output=True,
                                env=dict(os.environ, RECORD_FILE=record), timeout=20)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(recorded(record), [self.path("fw").encode(), b"x"])

    def test_without_proc(self):
        """In a private mount namespace with /proc gone: the name started by stands in."""
        if os.geteuid() != 0 or not shutil.which("unshare"):
            self.skipTest("needs root and unshare for a private mount namespace")
        if subprocess.run(["unshare", "--mount", "true"], capture_output=True).returncode:
            self.skipTest("no private mount namespace here")
        if b"__asan_init" in read(FWDLET):
            self.skipTest("a sanitizer's runtime itself needs /proc")
        bins = self.mkdirs("bin")
        shutil.copy(FWDLET, os.path.join(bins, "fwdlet"))
        script = ('umount -l /proc && test ! -e /proc/self && cd "$0" && '
                  'bin/fwdlet -s prog bin/fw && bin/fw relative && '
                  'PATH=$0/bin:$PATH fw on-path && bin/fwdlet prog bin/copy && cmp prog bin/copy')
        result = subprocess.run(["unshare", "--mount", "sh", "-c", script, self.dir],
                                env=dict(os.environ, RECORD_FILE=self.record),
                                capture_output=True, timeout=30)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(recorded(self.record), [b"fw", b"on-path"])

    def test_names_that_no_file_can_be_written_at(self):
        """A device is one of the test's own, made beside the link: a fault here must not
        cost the machine its /dev/null."""
        os.mkfifo(self.path("fifo"))
        os.mkdir(self.path("adir"))
        cases = [
            ["-s", "prog", "newname/"],
            ["-s", "prog", "newname\\"],
            ["prog", "sub/"],
            ["-s", "prog", "fifo"],
            ["-s", "prog", "adir"],
        ]
        try:
            os.mknod(self.path("null"), 0o666 | stat.S_IFCHR, os.makedev(1, 3))
            cases += [["-s", "prog", "null"], ["prog", "null"]]
        except OSError:
            pass  # no right to make devices: the other kinds stand for them
        for args in cases:
            with self.subTest(args=args):
                before = self.entries()
                result = run(args, cwd=self.dir)
                # The copy of a program to a name in its own directory is a forwarder too.
                self.assertEqual((result.returncode, result.stderr),
                                 (255, b"fwdlet: can't write '%s'.\n" % args[-1].encode()))
                self.assertEqual(self.entries(), before)
        if os.path.exists(self.path("null")):
            self.assertTrue(stat.S_ISCHR(os.lstat(self.path("null")).st_mode))
        sub = self.mkdirs("sub")
        os.mkfifo(os.path.join(sub, "fifo"))
        result = run(["prog", "sub/fifo"], cwd=self.dir)
        self.assertEqual((result.returncode, result.stderr), (5, b"fwdlet: DosCopy error (rc=5).\n"))
        self.assertTrue(stat.S_ISFIFO(os.lstat(os.path.join(sub, "fifo")).st_mode))


class StoredPaths(Tree):
    """Forwarders holding stored paths of every kind, written straight into their data
    area: the start before the C library and the normal start resolve them alike. The
    normal start runs for a set-id start, so as root a set-user-id copy run by nobody
    takes it; a sanitizer build, which has no early start, runs the same table."""

    def forwarder(self, stored):
        data = bytearray(read(FWDLET))
        at = data.index(MARKER) + len(MARKER)
        data[at:at + len(stored) + 1] = stored + b"\0"
        path = self.path("tree", "bin", "fw")
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, 0o755)
        return path

    def outcome(self, path, as_nobody=False):
        if os.path.exists(self.record):
            os.remove(self.record)
        drop = drop_to(self, NOBODY if as_nobody else None)
        result = subprocess.run([path, "arg"], preexec_fn=drop, capture_output=True,
                                env=dict(os.environ, RECORD_FILE=self.record), timeout=20)
        ran = recorded(self.record) if os.path.exists(self.record) else None
        return result.returncode, result.stderr, ran

    def test_table(self):
        os.chmod(self.dir, 0o755)
        apps = self.mkdirs("tree", "apps")
        self.mkdirs("tree", "bin")
        tool = os.path.join(apps, "tool")
        shutil.copy(RECORDER, tool)
        os.symlink("apps", self.path("tree", "linkdir"))
        os.symlink("apps/tool", self.path("tree", "toollink"))
        os.symlink("../apps", self.path("tree", "bin", "up"))
        out = self.mkdirs("out")
        os.chmod(out, 0o777)
        self.record = os.path.join(out, "record")
        fw = self.path("tree", "bin", "fw")
        deep_missing = b"../" + b"x/" * 130 + b"tool"
        ran = "ran"
        cases = [
            (b"../apps/tool", ran),
            (b"../apps/./tool", ran),
            (b"..//apps//tool", ran),
            (b"..\\apps\\tool", ran),
            (b"..\\apps/tool", ran),
            (b"../apps/tool/", ran),
            (b"../linkdir/tool", ran),
            (b"../toollink", ran),
            (b"up/tool", ran),
            (b"up/../../tree/apps/tool", ran),
            (b"nothing/../../apps/tool", ran),
            (b"./" * 127 + b"../apps/tool", ran),
            (b"../missing/tool", (255, b"fwdlet: can't exec/spawn '%s'.\n"
                                  % self.path("tree", "missing", "tool").encode())),
            (b".", (255, b"fwdlet: can't exec/spawn '%s'.\n" % self.path("tree", "bin").encode())),
            # control bytes in names are shown, not obeyed
            (b"../missing\x1b[2J/tool", (255, b"fwdlet: can't exec/spawn '%s'.\n"
                                           % self.path("tree", "missing\\x1b[2J", "tool").encode())),
            (b"\x07" + deep_missing[1:], (127, b"fwdlet: incorrect forwarding_pathname '\\x07%s'.\n"
                                           % deep_missing[1:])),
            (deep_missing, (127, b"fwdlet: incorrect forwarding_pathname '%s'.\n" % deep_missing)),
            (b"fw", (127, b"fwdlet: '%s' forwards to itself.\n" % fw.encode())),
            (b"../bin/./fw", (127, b"fwdlet: '%s' forwards to itself.\n" % fw.encode())),
        ]
        set_id = os.geteuid() == 0
        for stored, expected in cases:
            with self.subTest(stored=stored[:60]):
                path = self.forwarder(stored)
                starts = [self.outcome(path)]
                if set_id:
                    os.chmod(path, 0o4755)
                    starts.append(self.outcome(path, as_nobody=True))
                for status, err, argv in starts:
                    if expected == ran:
                        self.assertEqual((status, err, argv), (0, b"", [fw.encode(), b"arg"]))
                    else:
                        self.assertEqual((status, err, argv), expected + (None,))


class Limits(Tree):
    def deep_link(self, name_length):
        """A forwarder 80 levels below its target, whose relative path is
        240 + name_length characters."""
        parts = ["a"] * 80
        self.mkdirs(*parts)
        dest = self.path(*parts, "fwd")
        with open(dest, "wb") as f:
            f.write(b"old")
        source = self.path("s" * name_length)
        return run(["-s", source, dest]), dest, ("../" * 80 + "s" * name_length).encode()

    def test_266_characters_are_stored(self):
        result, dest, expected = self.deep_link(26)
        self.assertEqual(len(expected), 266)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(stored_path(dest), expected)

    def test_267_characters_are_refused_and_the_destination_untouched(self):
        result, dest, expected = self.deep_link(27)
        self.assertEqual(len(expected), 267)
        self.assertEqual((result.returncode, result.stderr),
                         (255, b"fwdlet: forwarding_pathname too long.\n"))
        self.assertEqual(read(dest), b"old")

    def test_names_past_the_hosts_limits(self):
        """A component of 256 bytes, a full name past 4095: the host's limits, not OS/2's."""
        deep = "/".join(["d" * 200] * 21)
        for args in (["prog", "x" * 256], ["x" * 256, "b"], ["prog", deep], [deep, "b"]):
            with self.subTest(length=[len(a) for a in args]):
                result = run(args, cwd=self.dir)
                self.assertEqual((result.returncode, result.stderr),
                                 (255, b"fwdlet: incorrect pathname.\n"))
                self.assertEqual(self.entries(), ["prog"])

    def test_trees_deeper_than_260_bytes(self):
        """Forwarders and copies in trees whose directories' full names are 300 and 3,000
        bytes long, made with names relative and absolute, run there and moved as a whole."""
        for depth in (300, 3000):
            with self.subTest(depth=depth):
                top = self.mkdirs("t%d" % depth)
                parts = []
                while len(os.path.join(top, *parts)) < depth:
                    parts.append("d" * 99)
                tree = os.path.join(top, *parts)
                apps, bins = os.path.join(tree, "apps"), os.path.join(tree, "bin")
                os.makedirs(apps)
                os.makedirs(bins)
                shutil.copy(RECORDER, os.path.join(apps, "tool"))
                made = [run(["tool", "same"], cwd=apps),
                        run(["-s", "../apps/tool", "tool"], cwd=bins),
                        run([os.path.join(apps, "tool"), os.path.join(bins, "copy")])]
                self.assertEqual([(r.returncode, r.stderr) for r in made], [(0, b"")] * 3)
                self.assertEqual(read(os.path.join(bins, "copy")), read(RECORDER))
                for forwarder in (os.path.join(apps, "same"), os.path.join(bins, "tool")):
                    result = run(["x"], exe=forwarder, env={"RECORD_FILE": self.record})
                    self.assertEqual((result.returncode, result.stderr), (0, b""))
                    self.assertEqual(recorded(self.record), [forwarder.encode(), b"x"])
                os.rename(top, top + "m")
                moved = os.path.join(top + "m", *parts, "bin", "tool")
                result = run(["y"], exe=moved, env={"RECORD_FILE": self.record})
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(recorded(self.record), [moved.encode(), b"y"])

    def test_allocation_failures_say_it_is_memory(self):
        """Under address-space limits from the least that lets the program start, a failed
        allocation says so, whatever step it hits."""
        if sanitized():
            self.skipTest("a sanitizer's runtime needs address space of its own")
        if os.environ.get("UNDER_EMULATION"):
            self.skipTest("under user-mode emulation the emulator needs address space of its own")

        def under(args, limit):
            def prepare():
                resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
            return subprocess.run(args, preexec_fn=prepare, capture_output=True, timeout=20)

        def started(result):
            return result.returncode >= 0 and not result.stderr.startswith(b"Fatal glibc error")
        least = 256 << 10
        while not started(under([FWDLET, "-h"], least)) and least < (64 << 20):
            least += 64 << 10
        other = self.mkdirs("other")
        runs = [[FWDLET, "-s", self.prog, self.path("made")],
                [FWDLET, self.prog, os.path.join(other, "copy")]]
        memory = {b"fwdlet: not enough memory.\n", b"fwdlet: DosCopy error (rc=8).\n"}
        messages = set()
        for limit in range(least, least + (2 << 20), 32 << 10):
            for args in runs:
                result = under(args, limit)
                if started(result) and result.returncode != 0:
                    messages.add(result.stderr)
        self.assertTrue(messages <= memory, messages - memory)


class DataArea(Tree):
    def damaged(self, change):
        """A copy of the maker with its bytes changed by `change`."""
        data = bytearray(read(FWDLET))
        change(data, data.index(MARKER))
        path = self.path("damaged")
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, 0o755)
        return path

    def test_marker_occurs_once_in_writable_data(self):
        data = read(FWDLET)
        self.assertEqual(data.count(MARKER), 1)
        at = data.index(MARKER)
        self.assertEqual(struct.unpack_from("<I", data, at - 4)[0], 292)
        self.assertEqual(data[at + len(MARKER):at + len(MARKER) + 267], b"\0" * 267)
        # The section headers (ELFCLASS32 or ELFCLASS64): the marker lies in an allocated,
        # writable section with file contents.
        if data[4] == 1:
            (shoff,), at_count, layout = struct.unpack_from("<I", data, 0x20), 0x2e, "<IIIIII"
        else:
            (shoff,), at_count, layout = struct.unpack_from("<Q", data, 0x28), 0x3a, "<IIQQQQ"
        shentsize, shnum = struct.unpack_from("<HH", data, at_count)
        for i in range(shnum):
            _, kind, flags, _, offset, size = struct.unpack_from(layout, data,
                                                                 shoff + i * shentsize)
            if offset <= at < offset + size and kind == 1:  # SHT_PROGBITS
                self.assertTrue(flags & 1 and flags & 2, "section is not writable data")
                break
        else:
            self.fail("marker outside any section with contents")

    def test_size_word_bounds_the_path(self):
        cases = [(25, "prog", False), (30, "prog", True), (30, "progr", False),
                 (0xFFFFFFFF, "prog", True)]
        for size, name, fits in cases:
            with self.subTest(size=size, name=name):
                def set_size(data, at):
                    data[at - 4:at] = struct.pack("<I", size)
                maker = self.damaged(set_size)
                result = run([self.path(name), self.path("link")], exe=maker)
                if fits:
                    self.assertEqual((result.returncode, result.stderr), (0, b""))
                else:
                    self.assertEqual((result.returncode, result.stderr),
                                     (255, b"fwdlet: forwarding_pathname too long.\n"))


class OwnImageRead(Tree):
    """Where the maker's own file can't be mapped it is read in chunks: a whole read makes
    the same forwarder, a read that fails makes none."""

    CHUNK = 16384

    def setUp(self):
        super().setUp()
        if os.environ.get("UNDER_EMULATION"):
            self.skipTest("qemu-user installs no seccomp filter for the program it runs")
        if sanitized():
            self.skipTest("a sanitizer's runtime maps memory before the program runs")

    def unmapped(self, args, *rules):
        result = subprocess.run([os.environ["SECCOMP_RUN"], "mmap=EPERM"] + list(rules) +
                                ["--", FWDLET] + args, cwd=self.dir, capture_output=True,
                                timeout=20)
        if result.returncode == 125 and b"can't install the filter" in result.stderr:
            self.skipTest("no seccomp filter here: " + result.stderr.decode().strip())
        return result

    def test_read_whole(self):
        self.assertEqual(run(["-s", "prog", "mapped"], cwd=self.dir).returncode, 0)
        result = self.unmapped(["-s", "prog", "read"])
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(read(self.path("read")), read(self.path("mapped")))

    def test_a_read_that_fails(self):
        # Reads whose count has the bit fail: every whole chunk's (the first read fails),
        # or only the last, shorter one's (the image would be cut short).
        rest = os.path.getsize(FWDLET) % self.CHUNK
        bits = [self.CHUNK] + ([1 << (rest.bit_length() - 1)] if rest else [])
        for bit in bits:
            with self.subTest(bit=bit):
                result = self.unmapped(["-s", "prog", "fw"], "read:%d=EIO" % bit)
                self.assertEqual((result.returncode, result.stderr),
                                 (127, b"fwdlet: can't load '%s'.\n"
                                  % os.path.realpath(FWDLET).encode()))
                self.assertEqual(self.entries(), ["prog"])


class ClonedForwarders(Tree):
    """Where the filesystem shares extents, a forwarder is a clone of the maker's file with
    the area's page written: the same bytes as a forwarder written whole, put in place as
    atomically, sharing the rest of its extents with the maker."""

    # Each filesystem in a private mount namespace: the maker on it makes a forwarder
    # (cloned); the maker outside, on another filesystem, makes one there (written whole).
    # Then the cloned one is made again over itself while a reader holds the old one.
    # A clone a filter refuses ($5, where one can be installed) falls back to the write.
    # Exits 2: the two differ, 3: no extent shared, 4 or 5: the replacement went wrong,
    # 6: the fallback went wrong.
    SCRIPT = """
        mount -o loop "$1" "$2" || exit 77
        cd "$2" && cp "$3" fwdlet && cp "$4" prog && cp "$4" other || exit 1
        ./fwdlet -s prog fw && "$3" -s prog written && cmp fw written || exit 2
        filefrag -v fw | grep -q shared || exit 3
        if [ -n "$5" ]; then
            "$5" ioctl=EPERM -- ./fwdlet -s prog refused && cmp refused written || exit 6
            ! filefrag -v refused | grep -q shared && rm refused || exit 6
        fi
        cp fw old && exec 5< fw && ./fwdlet -s other fw || exit 4
        cmp /dev/fd/5 old && "$3" -s other written && cmp fw written || exit 5
        exec 5<&- && rm old written && ls
        ./fw x
    """

    def check(self, fs, make):
        reason = no_namespace()
        if reason:
            self.skipTest(reason)
        for tool in (make[0], "filefrag"):
            if not shutil.which(tool):
                self.skipTest("no %s here (e2fsprogs, btrfs-progs, xfsprogs)" % tool)
        disk = self.path(fs + ".img")
        with open(disk, "wb") as f:
            f.truncate(320 << 20)
        made = subprocess.run(make + [disk], capture_output=True, timeout=60)
        self.assertEqual(made.returncode, 0, made.stderr)
        seccomp = "" if os.environ.get("UNDER_EMULATION") else os.environ["SECCOMP_RUN"]
        result = in_namespace(self.SCRIPT, disk, self.mkdirs("m"), FWDLET, RECORDER, seccomp,
                              env={"RECORD_FILE": self.record}, timeout=60)
        if result.returncode == 77:
            self.skipTest("%s can't be mounted on a loop device here" % fs)
        self.assertEqual((result.returncode, result.stdout), (0, b"fw\nfwdlet\nother\nprog\n"),
                         result.stderr)
        self.assertEqual(recorded(self.record), [b"./fw", b"x"])

    def test_btrfs(self):
        self.check("btrfs", ["mkfs.btrfs", "-q"])

    def test_xfs(self):
        self.check("xfs", ["mkfs.xfs", "-q", "-m", "reflink=1"])


class ChainTree(Tree):
    """A tree that other users may read and run, where chains of forwarders are made and
    their targets record how they were started."""

    def setUp(self):
        super().setUp()
        os.chmod(self.dir, 0o755)
        out = self.mkdirs("out")
        os.chmod(out, 0o777)
        self.record = os.path.join(out, "record")

    def make(self, *args):
        result = run(list(args), cwd=self.dir)
        self.assertEqual((result.returncode, result.stderr), (0, b""), args)


class Chains(ChainTree):
    """Walks through forwarders that start forwarders: the maker's, and each forwarder's own
    before it starts its target. Reaching the walk's bound (40 steps) is a loop. Each
    forwarder is started as it is (where built, the start before the C library takes it)
    and, as root, as a set-user-id copy run by nobody, which takes the normal start."""

    def outcomes(self, name):
        """(status, message, ran) of each start of the forwarder `name`."""
        path = self.path(name)
        ways = [None]
        if os.geteuid() == 0:
            ways.append(NOBODY)
        results = []
        for user in ways:
            if os.path.exists(self.record):
                os.remove(self.record)
            mode = os.stat(path).st_mode
            if user is not None:
                os.chmod(path, 0o4755)
            drop = drop_to(self, user)
            try:
                result = subprocess.run([path], preexec_fn=drop, capture_output=True,
                                        env=dict(os.environ, RECORD_FILE=self.record), timeout=5)
            except subprocess.TimeoutExpired:
                self.fail("%s never ended (user %s)" % (name, user))
            finally:
                os.chmod(path, mode & 0o777)
            results.append((result.returncode, result.stderr, os.path.exists(self.record)))
        return results

    def assert_outcome(self, name, status, message, ran):
        for outcome in self.outcomes(name):
            self.assertEqual(outcome, (status, message, ran), name)

    def test_cycles_of_every_length_are_refused(self):
        """f1 -> f2 -> ... -> fn, then the link fn -> f1 that would close the cycle."""
        for length in (2, 40, 41):
            with self.subTest(length=length):
                for i in range(1, length):
                    self.make("-s", "f%d" % (i + 1), "f%d" % i)
                result = run(["-s", "f1", "f%d" % length], cwd=self.dir, timeout=5)
                self.assertEqual((result.returncode, result.stderr),
                                 (255, b"fwdlet: can't link 'f%d' to itself.\n" % length))
                self.assertFalse(os.path.exists(self.path("f%d" % length)))
                # the chain up to the missing name runs into it
                self.assert_outcome("f1", 255, b"fwdlet: can't exec/spawn '%s'.\n"
                                    % self.path("f%d" % length).encode(), False)
                for name in os.listdir(self.dir):
                    if name.startswith("f"):
                        os.remove(self.path(name))

    def test_a_copied_forwarder_that_would_start_itself(self):
        """apps/F forwards to X beside it; a copy of F at bin/X would forward to bin/X."""
        self.mkdirs("apps")
        self.mkdirs("bin")
        self.make("-s", "apps/X", "apps/F")
        result = run(["apps/F", "bin/X"], cwd=self.dir, timeout=5)
        self.assertEqual((result.returncode, result.stderr),
                         (255, b"fwdlet: can't link 'bin/X' to itself.\n"))
        self.assertFalse(os.path.exists(self.path("bin", "X")))
        # Elsewhere the copy is made, exactly.
        self.make("apps/F", "bin/G")
        self.assertEqual(read(self.path("bin", "G")), read(self.path("apps", "F")))

    def test_the_bound_of_a_chain(self):
        """41 forwarders before the program: 40 steps run it, 41 are a loop."""
        for i in range(1, 41):
            self.make("-s", "f%d" % (i + 1), "f%d" % i)
        self.make("-s", "prog", "f41")
        self.assert_outcome("f2", 0, b"", True)
        self.assert_outcome("f1", 127, b"fwdlet: '%s' forwards to itself.\n"
                            % self.path("f2").encode(), False)
        # and the maker will not lengthen the chain of 40 either
        result = run(["-s", "f2", "g"], cwd=self.dir)
        self.assertEqual((result.returncode, result.stderr),
                         (255, b"fwdlet: can't link 'g' to itself.\n"))

    def test_cycles_made_behind_the_makers_back(self):
        """fwdlet -s q a; fwdlet -s a b; mv b q: a starts q, which starts a. A forwarder
        outside the cycle, x -> a, stops too."""
        self.make("-s", "q", "a")
        self.make("-s", "a", "b")
        self.make("-s", "a", "x")
        os.rename(self.path("b"), self.path("q"))
        self.assert_outcome("a", 127, b"fwdlet: '%s' forwards to itself.\n"
                            % self.path("q").encode(), False)
        self.assert_outcome("x", 127, b"fwdlet: '%s' forwards to itself.\n"
                            % self.path("a").encode(), False)
        # A chain without a cycle runs through every forwarder to the program.
        self.make("-s", "prog", "p1")
        self.make("-s", "p1", "p2")
        self.assert_outcome("p2", 0, b"", True)


class ChainStarts(ChainTree):
    """The first forwarder of a chain starts the chain's end itself only where nothing in
    between would change what runs or how; elsewhere each forwarder starts the next, and
    each message comes from the forwarder that would give it."""

    def starts(self, name, handles=None):
        """The programs started (execve) when `name` runs, under strace; with `handles`,
        under that limit on open files."""
        if not tracer_works():
            self.skipTest("needs strace that can trace here")
        trace = self.path("trace")

        def limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (handles, handles))

        result = subprocess.run(["strace", "-f", "-qq", "-e", "trace=execve", "-o", trace,
                                 self.path(name)], capture_output=True, timeout=20,
                                env=dict(os.environ, RECORD_FILE=self.record),
                                preexec_fn=limit if handles else None)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(trace) as f:
            return [line.split('"')[1] for line in f if "execve(" in line and "= 0" in line]

    @staticmethod
    def watched():
        """Whether every start is hop by hop here: a security module acts on starts, or the
        kernel (or the emulator) does not answer its own check of a start."""
        check = subprocess.run([os.environ["EXEC_CHECK"], FWDLET], capture_output=True,
                               timeout=20)
        if check.returncode != 0:
            return True
        with open("/proc/self/attr/current", "rb") as f:
            try:
                f.read()
                return True
            except OSError:
                return False

    def test_the_first_forwarder_starts_the_end_where_nothing_differs(self):
        self.make("-s", "prog", "f3")
        self.make("-s", "f3", "f2")
        self.make("-s", "f2", "f1")
        direct = [self.path("f1"), self.path("prog")]
        hop_by_hop = [self.path(n) for n in ("f1", "f2", "f3", "prog")]
        watched = self.watched()
        self.assertEqual(self.starts("f1"), hop_by_hop if watched else direct)
        self.assertEqual(recorded(self.record), [self.path("f1").encode()])
        # A forwarder in between with the set-group-id bit of the caller's own group changes
        # no privilege, but the start goes hop by hop, each forwarder walking what follows.
        os.chown(self.path("f2"), -1, os.getegid())
        os.chmod(self.path("f2"), 0o2755)
        self.assertEqual(self.starts("f1"), hop_by_hop)

    def test_a_chain_longer_than_the_handles_left(self):
        """The walk keeps the files it passes open until the start that follows; where the
        handles run out it lets them go and walks on: the chain is still walked whole, and
        a loop still ends with its message instead of each forwarder starting the next."""
        names = ["f%d" % i for i in range(1, 11)]
        self.make("-s", "prog", names[-1])
        for here, there in zip(names, names[1:]):
            self.make("-s", there, here)
        hop_by_hop = [self.path(n) for n in names + ["prog"]]
        direct = [self.path("f1"), self.path("prog")]
        self.assertEqual(self.starts("f1", handles=8), hop_by_hop if self.watched() else direct)
        # The loop, made behind the maker's back: f10 -> start, then f1 renamed to start.
        os.remove(self.path(names[-1]))
        self.make("-s", "start", names[-1])
        os.rename(self.path("f1"), self.path("start"))

        def limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (8, 8))

        outcomes = [subprocess.run([self.path("start")], capture_output=True, timeout=20,
                                   preexec_fn=how) for how in (None, limit)]
        self.assertEqual((outcomes[0].returncode, outcomes[0].stderr[:len(b"fwdlet: '")]),
                         (127, b"fwdlet: '"))
        self.assertEqual((outcomes[1].returncode, outcomes[1].stderr),
                         (outcomes[0].returncode, outcomes[0].stderr))

    def test_a_set_uid_forwarder_in_between_starts_with_its_privileges(self):
        reason = no_set_id_start()
        if os.geteuid() != 0:
            reason = "needs root to make a set-user-id forwarder of another user"
        if reason:
            self.skipTest(reason)
        # Run as nobody through f1 -> s (set-user-id root) -> id.py, which writes its
        # effective user id.
        self.make("-s", "id.py", "s")
        self.make("-s", "s", "f1")
        os.chmod(self.path("s"), 0o4755)
        with open(self.path("id.py"), "w") as f:
            f.write("#!%s\nimport os\nopen(%r, 'w').write(str(os.geteuid()))\n"
                    % ("/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable,
                       self.record))
        os.chmod(self.path("id.py"), 0o755)
        result = subprocess.run([self.path("f1")], preexec_fn=drop_to(self, NOBODY),
                                capture_output=True, timeout=20)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(read(self.record), b"0")

    def test_a_forwarder_on_a_noexec_mount_fails_as_its_start_fails(self):
        reason = no_namespace()
        if reason:
            self.skipTest(reason)
        os.mkdir(self.path("mnt"))
        self.make("-s", "prog", "f3")
        script = ('cd "$2" && mount -t tmpfs none mnt && "$1" -s f3 mnt/f2 && '
                  '"$1" -s mnt/f2 f1 && mount -o remount,noexec mnt && ./f1; echo "status $?"')
        result = in_namespace(script, FWDLET, self.dir, env={"RECORD_FILE": self.record})
        self.assertEqual(result.stdout, b"status 255\n")
        self.assertEqual(result.stderr,
                         b"fwdlet: can't exec/spawn '%s'.\n" % self.path("mnt", "f2").encode())
        self.assertFalse(os.path.exists(self.record))

    def test_a_script_whose_interpreter_leads_back(self):
        """tool is a script run by fwd, which forwards to tool: a loop through an
        interpreter, which the maker refuses and a forwarder stops."""
        tool = self.path("tool")
        with open(tool, "w") as f:
            f.write("#!%s\n" % self.path("fwd"))
        os.chmod(tool, 0o755)
        result = run(["tool", "fwd"], cwd=self.dir, timeout=5)
        self.assertEqual((result.returncode, result.stderr),
                         (255, b"fwdlet: can't link 'fwd' to itself.\n"))
        self.assertFalse(os.path.exists(self.path("fwd")))
        # Made before the script named it, or behind the maker's back: it stops at once.
        with open(tool, "w") as f:
            f.write("#!/bin/sh\n")
        self.make("tool", "fwd")
        with open(tool, "w") as f:
            f.write("#! %s -x\n" % self.path("fwd"))
        for start in (self.path("fwd"), tool):
            result = subprocess.run([start, "a"], capture_output=True, timeout=10)
            self.assertEqual((result.returncode, result.stderr),
                             (127, b"fwdlet: '%s' forwards to itself.\n" % tool.encode()), start)

    def test_a_detached_filesystem(self):
        """A forwarder whose filesystem was lazily unmounted while the caller sits in it:
        the kernel's name for it now reads from the caller's tree, where prog is another
        program."""
        reason = no_namespace()
        if reason:
            self.skipTest(reason)
        os.mkdir(self.path("mnt"))
        script = ('mount -t tmpfs none "$3" && cp "$2" "$3/prog" && "$1" -s "$3/prog" "$3/fwd" && '
                  'cd "$3" && umount -l "$3" && { ./fwd; echo "status $?"; }')
        result = in_namespace(script, FWDLET, RECORDER, self.path("mnt"),
                              env={"RECORD_FILE": self.record})
        self.assertEqual(result.stdout, b"status 127\n")
        self.assertEqual(result.stderr, b"fwdlet: can't get real progname.\n")
        self.assertFalse(os.path.exists(self.record))


def build_id_at(data):
    """(offset, size) of the GNU build id note in the ELF file `data`, or None."""
    wide = data[4] == 2
    table, entry_size, entries = ((struct.unpack_from("<Q", data, 0x20)[0],) +
                                  struct.unpack_from("<HH", data, 0x36)) if wide else \
        ((struct.unpack_from("<I", data, 0x1c)[0],) + struct.unpack_from("<HH", data, 0x2a))
    for i in range(entries):
        entry = table + i * entry_size
        if struct.unpack_from("<I", data, entry)[0] != 4:  # PT_NOTE
            continue
        if wide:
            offset, size, align = (struct.unpack_from("<Q", data, entry + 8)[0],
                                   struct.unpack_from("<Q", data, entry + 32)[0],
                                   struct.unpack_from("<Q", data, entry + 48)[0])
        else:
            offset, size, align = (struct.unpack_from("<I", data, entry + 4)[0],
                                   struct.unpack_from("<I", data, entry + 16)[0],
                                   struct.unpack_from("<I", data, entry + 28)[0])
        unit = 8 if align == 8 else 4
        note = offset
        while note + 12 <= offset + size:
            name_size, desc_size, kind = struct.unpack_from("<III", data, note)
            desc = note + 12 + -(-name_size // unit) * unit
            end = desc + -(-desc_size // unit) * unit
            if kind == 3 and data[note + 12:note + 16] == b"GNU\0":
                return desc, desc_size
            note = end
    return None


class KernelCheckedStarts(ChainTree):
    """A forwarder passes over one in between only where the kernel's own check says its
    start would be allowed and it is the running program itself: every kind of chain ends
    alike whether it starts directly, hop by hop (the first forwarder set-group-id to the
    caller's own group) or under a filter that refuses the kernel's check."""

    def kinds(self):
        """What the forwarder in between may be: (name, how to spoil the forwarder f2)."""
        data = read(FWDLET)
        at, size = build_id_at(data)

        def rewrite(change):
            def spoil():
                path = self.path("f2")
                bytes_ = bytearray(read(path))
                change(bytes_)
                os.remove(path)
                with open(path, "wb") as f:
                    f.write(bytes_)
                os.chmod(path, 0o755)
            return spoil

        def set_byte(where, value):
            def change(bytes_):
                bytes_[where] = value
            return change

        def cut(bytes_):
            del bytes_[8192:]

        def script_end():
            os.remove(self.prog)
            with open(self.prog, "w") as f:
                f.write('#!/bin/sh\nexec %s "$@"\n' % RECORDER)
            os.chmod(self.prog, 0o755)
        kinds = []
        if os.geteuid() == 0 and shutil.which("setcap") and not os.environ.get("UNDER_EMULATION"):
            kinds.append(("with file capabilities", lambda: subprocess.run(
                ["setcap", "cap_net_raw+ep", self.path("f2")], check=True, capture_output=True)))
        return kinds + [
            ("a forwarder", None),
            ("damaged: an object file", rewrite(set_byte(16, 1))),
            ("cut to its first 8 KiB", rewrite(cut)),
            ("of another build", rewrite(set_byte(at + size - 1, data[at + size - 1] ^ 1))),
            ("not executable", lambda: os.chmod(self.path("f2"), 0o644)),
            ("whose target is missing", lambda: os.remove(self.prog)),
            ("that leads back", lambda: (self.make("-s", "f1", "g"),
                                         os.rename(self.path("g"), self.path("f2")))),
            ("before a script", script_end),
        ]

    def outcome(self, *prefix):
        if os.path.exists(self.record):
            os.remove(self.record)
        result = subprocess.run(list(prefix) + [self.path("f1"), "arg"], capture_output=True,
                                env=dict(os.environ, RECORD_FILE=self.record), timeout=20)
        return (result.returncode, result.stderr,
                recorded(self.record) if os.path.exists(self.record) else None)

    def filter_prefix(self):
        """The filter that refuses the kernel's check, or None with the reason."""
        if os.environ.get("UNDER_EMULATION"):
            return None, "qemu-user installs no seccomp filter for the program it runs"
        prefix = [os.environ["SECCOMP_RUN"], "execveat:0x10000@4=EINVAL", "--"]
        probe = subprocess.run(prefix + ["true"], capture_output=True, timeout=20)
        if probe.returncode == 125:
            return None, probe.stderr.decode().strip()
        return prefix, None

    def test_every_kind_in_between_ends_alike_every_way(self):
        prefix, why = self.filter_prefix()
        for kind, spoil in self.kinds():
            with self.subTest(kind=kind):
                for name in ("f1", "f2", "prog"):
                    if os.path.lexists(self.path(name)):
                        os.remove(self.path(name))
                shutil.copy(RECORDER, self.prog)
                self.make("-s", "prog", "f2")
                self.make("-s", "f2", "f1")
                if spoil:
                    spoil()
                direct = self.outcome()
                filtered = self.outcome(*prefix) if prefix else direct
                os.chown(self.path("f1"), -1, os.getegid())
                os.chmod(self.path("f1"), 0o2755)
                hop_by_hop = self.outcome()
                self.assertEqual(direct, hop_by_hop)
                self.assertEqual(filtered, hop_by_hop)
                if kind == "a forwarder":
                    self.assertEqual(direct, (0, b"", [self.path("f1").encode(), b"arg"]))
        if why:
            self.skipTest("no filter refusing the kernel's check: " + why)

    def test_only_the_running_program_itself_is_passed_over(self):
        """A forwarder in between that is damaged, cut short or of another build is started
        itself (hop by hop), as the kernel's check reads no file's format."""
        if not tracer_works():
            self.skipTest("needs strace that can trace here")
        if ChainStarts.watched():
            self.skipTest("a security module acts on starts here, or the kernel's check of a "
                          "start is not answered: every start is hop by hop")
        for kind, spoil in [k for k in self.kinds() if k[0] in (
                "a forwarder", "damaged: an object file", "cut to its first 8 KiB",
                "of another build")]:
            with self.subTest(kind=kind):
                for name in ("f1", "f2"):
                    if os.path.lexists(self.path(name)):
                        os.remove(self.path(name))
                self.make("-s", "prog", "f2")
                self.make("-s", "f2", "f1")
                if spoil:
                    spoil()
                trace = self.path("trace")
                subprocess.run(["strace", "-f", "-qq", "-e", "trace=execve", "-o", trace,
                                self.path("f1")], capture_output=True, timeout=20,
                               env=dict(os.environ, RECORD_FILE=self.record))
                with open(trace) as f:
                    started = [line.split('"')[1] for line in f if "execve(" in line]
                self.assertEqual(started[:2], [self.path("f1"), self.path("prog") if spoil is None
                                               else self.path("f2")])

    def test_a_forwarder_landlock_forbids_to_start(self):
        """A/f1 -> B/f2 -> C/prog, where a Landlock ruleset lets nothing beneath B start:
        f2 can't be started, directly or hop by hop."""
        if os.environ.get("UNDER_EMULATION"):
            self.skipTest("under user-mode emulation the emulator, not the program, is started")
        for part in ("A", "B", "C"):
            self.mkdirs(part)
        os.rename(self.prog, self.path("C", "prog"))
        self.make("-s", "C/prog", "B/f2")
        self.make("-s", "B/f2", "A/f1")
        allowed = [d for d in ("/usr", "/lib", "/lib64", "/bin", "/sbin", os.path.dirname(RECORDER))
                   if os.path.isdir(d)]
        allowed += [self.path("A"), self.path("C")]
        runner = [os.environ["LANDLOCK_RUN"], "execute"] + allowed + ["--"]
        outcomes = []
        for hop_by_hop in (False, True):
            if hop_by_hop:
                os.chown(self.path("A", "f1"), -1, os.getegid())
                os.chmod(self.path("A", "f1"), 0o2755)
            result = subprocess.run(runner + [self.path("A", "f1")], capture_output=True,
                                    env=dict(os.environ, RECORD_FILE=self.record), timeout=20)
            if result.returncode == 125 and b"landlock_run:" in result.stderr:
                self.skipTest(result.stderr.decode().strip())
            outcomes.append((result.returncode, result.stderr, os.path.exists(self.record)))
        expected = (255, b"fwdlet: can't exec/spawn '%s'.\n" % self.path("B", "f2").encode(),
                    False)
        self.assertEqual(outcomes, [expected, expected])


class FifoTargets(ChainTree):
    """A FIFO named where a program is expected is never opened: a writer waiting on it
    keeps waiting, its data intact, whatever the maker or a forwarder does with the name:
    where the kernel opens only a regular file when asked, and where it lacks that."""

    def test_a_waiting_writer_still_waits(self):
        self.mkdirs("B")
        self.mkdirs("C")
        fifo = self.path("C", "end")
        os.mkfifo(fifo)
        data = b"the writer's bytes\n"
        writer = subprocess.Popen([sys.executable, "-c",
                                   "import sys; open(sys.argv[1], 'wb').write(sys.argv[2].encode())",
                                   fifo, data.decode()])
        try:
            message = b"fwdlet: can't exec/spawn '%s'.\n" % fifo.encode()
            steps = [
                (["-s", "C/end", "B/f2"], FWDLET, (0, b"")),
                (["-s", "B/f2", "f1"], FWDLET, (0, b"")),
                ([], self.path("B", "f2"), (255, message)),
                ([], self.path("f1"), (255, message)),
                (["-s", "C/end", "x"], FWDLET, (0, b"")),
                # a copy, into another directory: no regular file to copy
                (["C/end", "B/copy"], FWDLET, (5, b"fwdlet: DosCopy error (rc=5).\n")),
            ]
            kernels = [[]]
            if not os.environ.get("UNDER_EMULATION"):  # no filter passes qemu-user on
                kernels.append([os.environ["SECCOMP_RUN"], "openat2=ENOSYS", "--"])
            for prefix in kernels:
                for args, program, expected in steps:
                    result = subprocess.run(prefix + [program] + args, cwd=self.dir,
                                            capture_output=True, timeout=20)
                    self.assertEqual((result.returncode, result.stderr), expected,
                                     (prefix, program, args))
                    time.sleep(0.05)
                    self.assertIsNone(writer.poll(), "the writer was let in by %s %s %s"
                                      % (prefix, program, args))
            with open(fifo, "rb") as f:
                self.assertEqual(f.read(), data)
            self.assertEqual(writer.wait(timeout=10), 0)
        finally:
            if writer.poll() is None:
                writer.kill()
                writer.wait(timeout=10)


class SmallStacks(ChainTree):
    """Under every stack limit a static program starts under, a forwarder starts its
    target: directly, in a chain, hop by hop; and where it fails, it says so as ever."""

    def test_stack_limits(self):
        if os.environ.get("UNDER_EMULATION"):
            self.skipTest("under user-mode emulation the limit bounds the emulator's own stack")
        static = os.environ.get("RECORD_STATIC")
        if not static:
            self.skipTest("no static recorder in this build (a sanitizer's build)")
        shutil.copy(static, self.path("static"))
        self.make("-s", "static", "fwd")
        self.make("-s", "fwd", "chain")
        self.make("-s", "chain", "setgid")
        os.chown(self.path("setgid"), -1, os.getegid())
        os.chmod(self.path("setgid"), 0o2755)
        self.make("-s", "missing", "broken")
        self.make("-s", "loop2", "loop1")
        self.make("-s", "loop1", "made")
        os.rename(self.path("made"), self.path("loop2"))  # behind the maker's back
        env = {"RECORD_FILE": self.record, "PATH": "/usr/bin:/bin"}
        cases = [
            ("fwd", (0, b"")), ("chain", (0, b"")), ("setgid", (0, b"")),
            ("broken", (255, b"fwdlet: can't exec/spawn '%s'.\n" % self.path("missing").encode())),
            ("loop1", (127, b"fwdlet: '%s' forwards to itself.\n" % self.path("loop2").encode())),
        ]
        for kib in (8, 16, 32):
            def limit():
                resource.setrlimit(resource.RLIMIT_STACK, (kib * 1024, kib * 1024))

            def start(name):
                return subprocess.run([self.path(name), "a"], capture_output=True, env=env,
                                      preexec_fn=limit, timeout=20)
            # Where the stack's top lies is chosen at random: a program near the limit
            # starts now and then. A limit counts where a static program always starts.
            if any(start("static").returncode != 0 for _ in range(10)):
                continue
            for name, expected in cases:
                with self.subTest(kib=kib, start=name):
                    if os.path.exists(self.record):
                        os.remove(self.record)
                    result = start(name)
                    self.assertEqual((result.returncode, result.stderr), expected)
                    if expected[0] == 0:
                        self.assertEqual(recorded(self.record), [self.path(name).encode(), b"a"])


FUSE_SERVER = r"""
import errno, os, stat, sys
try:
    import fusepy
except ImportError:
    import fuse as fusepy
files = {name: open(path, "rb").read() for name, path in
         (arg.split("=", 1) for arg in sys.argv[2:])}
class InodeZero(fusepy.Operations):
    def getattr(self, path, fh=None):
        if path == "/":
            return dict(st_mode=stat.S_IFDIR | 0o755, st_nlink=2, st_ino=0)
        data = files.get(path[1:])
        if data is None:
            raise fusepy.FuseOSError(errno.ENOENT)
        return dict(st_mode=stat.S_IFREG | 0o755, st_nlink=1, st_size=len(data), st_ino=0)
    def readdir(self, path, fh):
        return [".", ".."] + list(files)
    def read(self, path, size, offset, fh):
        return files[path[1:]][offset:offset + size]
fusepy.FUSE(InodeZero(), sys.argv[1], foreground=True, use_ino=True, ro=True)
"""


class InodeNumberZero(Tree):
    """On a filesystem that numbers every file 0, a forwarder and its plain target are
    told apart: only a forwarder can make a loop."""

    def test_a_forwarder_and_its_target(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to mount a FUSE filesystem")
        self.assertEqual(run(["-s", "prog", "fwd"], cwd=self.dir).returncode, 0)
        mount = self.mkdirs("mnt")
        fuse_mount(self, mount, ["-c", FUSE_SERVER, mount, "prog=" + self.prog,
                                 "fwd=" + self.path("fwd")], self.path("fuse.log"))
        self.assertEqual(os.stat(os.path.join(mount, "prog")).st_ino, 0)
        result = subprocess.run([os.path.join(mount, "fwd"), "x"], capture_output=True,
                                env=dict(os.environ, RECORD_FILE=self.record), timeout=20)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(recorded(self.record), [os.path.join(mount, "fwd").encode(), b"x"])


class OneFileUnderTwoNames(Tree):
    """The maker compares the link with each step of the source's walk by identity."""

    def test_a_bind_mount(self):
        reason = no_namespace()
        if reason:
            self.skipTest(reason)
        for dir_name in ("a", "b"):
            os.mkdir(self.path(dir_name))
        shutil.copy(RECORDER, self.path("a", "tool"))
        # The program under both names; a link not there yet under both names; a forwarder
        # a/x -> a/L, so that b/x leads to b/L, which is a/L.
        script = ('mount --bind a b && for args in "-s b/tool a/tool" "b/tool a/tool" '
                  '"-s b/./tool a/tool" "-s b/L a/L" "-s b/x a/L"; do "$1" $args; '
                  'echo "status $?"; done; cmp a/tool "$2" && test ! -e a/L')
        self.assertEqual(run(["-s", "L", "x"], cwd=self.path("a")).returncode, 0)
        result = subprocess.run(["unshare", "--mount", "sh", "-c", script, "sh", FWDLET,
                                 RECORDER], cwd=self.dir, capture_output=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, b"status 255\n" * 5)
        self.assertEqual(result.stderr, b"fwdlet: can't link 'a/tool' to itself.\n" * 3 +
                         b"fwdlet: can't link 'a/L' to itself.\n" * 2)

    def test_a_case_folding_directory(self):
        reason = no_namespace()
        if reason:
            self.skipTest(reason)
        script = ('mount -t tmpfs -o casefold tmpfs "$1" || exit 77; mkdir "$1/d" && '
                  'chattr +F "$1/d" || exit 77; cp "$3" "$1/d/tool" && cd "$1/d" && '
                  '"$2" -s TOOL tool; echo "status $?"; cmp tool "$3"')
        result = in_namespace(script, self.mkdirs("m"), FWDLET, RECORDER)
        if result.returncode == 77:
            self.skipTest("no case-folding filesystem here")
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (0, b"status 255\n", b"fwdlet: can't link 'tool' to itself.\n"))


class StartsWithoutProc(Tree):
    """In a private mount namespace with /proc gone, a forwarder takes its directory from
    the name it was started by, resolved through every link; a set-id start never does."""

    def setUp(self):
        super().setUp()
        reason = no_namespace()
        if reason:
            self.skipTest(reason)
        if sanitized():
            self.skipTest("a sanitizer's runtime itself needs /proc")
        os.chmod(self.dir, 0o755)

    def test_started_through_a_link_in_another_directory(self):
        a, b = self.mkdirs("a"), self.mkdirs("b")
        shutil.copy(RECORDER, os.path.join(a, "tool"))
        shutil.copy(RECORDER, os.path.join(b, "tool")) # beside the link: must not run
        self.assertEqual(run(["-s", "a/tool", "a/fwd"], cwd=self.dir).returncode, 0)
        os.symlink("../a/fwd", os.path.join(b, "sym"))
        os.symlink("b/sym", self.path("sym2"))
        script = 'umount -l /proc && test ! -e /proc/self && "$1" one && "$2" two'
        result = in_namespace(script, os.path.join(b, "sym"), self.path("sym2"),
                              env={"RECORD_FILE": self.record})
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(recorded(self.record), [self.path("sym2").encode(), b"two"])
        os.remove(os.path.join(a, "tool"))
        result = in_namespace(script, os.path.join(b, "sym"), self.path("sym2"))
        self.assertEqual((result.returncode, result.stderr),
                         (255, b"fwdlet: can't exec/spawn '%s'.\n"
                          % os.path.join(a, "tool").encode()))

    def test_a_set_uid_forwarder_started_through_a_users_link(self):
        """Root's forwarder (mode 4755) to root's tool; a user's link to it beside the user's
        own tool. The user's program must never run as root."""
        reason = no_set_id_start()
        if reason:
            self.skipTest(reason)
        root_dir, user_dir = self.mkdirs("root"), self.mkdirs("user")
        shutil.copy(RECORDER, os.path.join(root_dir, "tool"))
        self.assertEqual(run(["-s", "tool", "fw"], cwd=root_dir).returncode, 0)
        os.chmod(os.path.join(root_dir, "fw"), 0o4755)
        with open(os.path.join(user_dir, "tool"), "w") as f:
            f.write('#!/bin/sh\ntouch "$0.ran"\n')
        os.chmod(os.path.join(user_dir, "tool"), 0o755)
        os.symlink("../root/fw", os.path.join(user_dir, "fw"))
        os.chown(user_dir, NOBODY, NOBODY)
        os.chmod(user_dir, 0o777)
        skip_unless_shared(self)
        as_nobody = ("import os, sys; os.setgroups([]); os.setgid(%d); os.setuid(%d); "
                     "os.execv(sys.argv[1], sys.argv[1:])" % (NOBODY, NOBODY))
        for start in (os.path.join(user_dir, "fw"), os.path.join(root_dir, "fw")):
            with self.subTest(start=start):
                script = 'umount -l /proc && test ! -e /proc/self && exec "$1" -c "$2" "$3"'
                result = in_namespace(script, shutil.which("python3"), as_nobody, start,
                                      env={"RECORD_FILE": os.path.join(user_dir, "record")})
                self.assertEqual((result.returncode, result.stderr),
                                 (127, b"fwdlet: can't get real progname.\n"))
                self.assertEqual(sorted(os.listdir(user_dir)), ["fw", "tool"])


class LinkNamesThatAreNoFiles(Tree):
    """A link name that is, or leads by a symbolic link to, a device, FIFO, socket or
    directory is refused untouched; one that leads to a regular file or to nothing is
    replaced. Every such object is the test's own: never a system file."""

    def test_table(self):
        sub = self.mkdirs("sub")
        os.mkfifo(self.path("fifo"))
        os.mkdir(self.path("adir"))
        kinds = ["fifo", "adir", "sock"]
        server = socket.socket(socket.AF_UNIX)
        self.addCleanup(server.close)
        server.bind(self.path("sock"))
        try:
            os.mknod(self.path("dev"), 0o666 | stat.S_IFCHR, os.makedev(1, 3))
            kinds.append("dev")
        except OSError:
            pass  # no right to make devices: the other kinds stand for them
        for kind in kinds:
            os.symlink(kind, self.path("to_" + kind))
            os.symlink("../" + kind, os.path.join(sub, "to_" + kind))
        for kind in kinds:
            for args, status, message in (
                    (["-s", "prog", "to_" + kind], 255, b"fwdlet: can't write 'to_%s'.\n" % kind.encode()),
                    (["prog", "to_" + kind], 255, b"fwdlet: can't write 'to_%s'.\n" % kind.encode()),
                    (["prog", "sub/to_" + kind], 5, b"fwdlet: DosCopy error (rc=5).\n")):
                with self.subTest(args=args):
                    before = os.readlink(self.path(args[-1]))
                    result = run(args, cwd=self.dir)
                    self.assertEqual((result.returncode, result.stderr), (status, message))
                    self.assertEqual(os.readlink(self.path(args[-1])), before)
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.path("fifo")).st_mode))
        # a link to nothing is replaced, as a link to a file is
        os.symlink("nowhere", self.path("to_nothing"))
        self.assertEqual(run(["prog", "to_nothing"], cwd=self.dir).returncode, 0)
        self.assertEqual(stored_path(self.path("to_nothing")), b"prog")
        self.assertFalse(os.path.lexists(self.path("nowhere")))

    def test_names_that_end_in_a_directory(self):
        cases = ["new/.", "new/..", "new\\.", ".", "..", "new\x1b[2J/"]
        for dest in cases:
            with self.subTest(dest=dest):
                result = run(["-s", "prog", dest], cwd=self.dir)
                shown = dest.replace("\x1b", "\\x1b").encode()
                self.assertEqual((result.returncode, result.stderr),
                                 (255, b"fwdlet: can't write '%s'.\n" % shown))
                self.assertEqual(self.entries(), ["prog"])


@unittest.skipUnless(tracer_works(), "no strace here to hold a system call up")
class CopiesHeldUp(Tree):
    """A copy held up by a tracer, to open the windows a slow disk opens rarely."""

    def held(self, hold, args, prefix=()):
        return subprocess.Popen(list(prefix) + [
            "strace", "-f", "-o", "/dev/null", "-e", "trace=copy_file_range", "-e",
            "inject=copy_file_range:" + hold] + list(args),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))

    def copying(self, process, directory):
        """Waits until the traced fwdlet holds its temporary in `directory` open."""
        deadline = time.time() + 10
        while time.time() < deadline:
            for child in subprocess.run(["pgrep", "-P", str(process.pid)],
                                        capture_output=True).stdout.split():
                fds = "/proc/%d/fd" % int(child)
                try:
                    for fd in os.listdir(fds):
                        target = os.readlink(os.path.join(fds, fd))
                        if target.startswith(directory + "/") and "/copy" not in target:
                            return int(child)
                except OSError:
                    pass
            time.sleep(0.01)
        self.fail("the copy never began")

    def setUp(self):
        super().setUp()
        self.source = self.path("source")
        with open(self.source, "wb") as f:
            f.write(b"s" * (1 << 20))
        os.chmod(self.source, 0o755)
        self.other = self.mkdirs("other")
        self.dest = os.path.join(self.other, "copy")
        with open(self.dest, "wb") as f:
            f.write(b"old copy")

    def test_a_source_truncated_while_it_is_copied(self):
        process = self.held("delay_enter=1000000", [FWDLET, self.source, self.dest])
        self.copying(process, self.other)
        os.truncate(self.source, 1000)
        _, err = process.communicate(timeout=30)
        self.assertEqual((process.returncode, err), (32, b"fwdlet: DosCopy error (rc=32).\n"))
        self.assertEqual(read(self.dest), b"old copy")
        self.assertEqual(sorted(os.listdir(self.other)), ["copy"])

    def test_an_ending_signal_during_a_copy(self):
        """With an unnamed temporary, and with a named one (without /proc, as where the
        filesystem has no O_TMPFILE): the copy ends, its temporary goes, the old copy stays,
        and fwdlet ends by the signal."""
        ways = [("unnamed", ())]
        if not no_namespace() and not sanitized():  # a sanitizer's runtime needs /proc
            ways.append(("named", ("unshare", "--mount", "sh", "-c",
                                   'umount -l /proc && exec "$@"', "sh")))
        for name, prefix in ways:
            for sig in (signal.SIGINT, signal.SIGTERM):
                with self.subTest(temporary=name, sig=sig):
                    process = self.held("delay_exit=1500000", [FWDLET, self.source, self.dest],
                                        prefix)
                    child = self.copying(process, self.other)
                    os.kill(child, sig)
                    _, err = process.communicate(timeout=30)
                    self.assertEqual((process.returncode, err), (-sig, b""))
                    self.assertEqual(read(self.dest), b"old copy")
                    self.assertEqual(sorted(os.listdir(self.other)), ["copy"])


class NamesThatFold(Tree):
    """Whether the link is the source's own entry is decided from the files and the
    directory, never by folding names: two spellings of one entry on a filesystem that folds
    them are refused, a second hard link where names don't fold is made."""

    NFC = "caf\u00e9"
    NFD = "cafe\u0301"

    def assert_refused(self, where, args):
        kept = {name: read(os.path.join(where, name)) for name in os.listdir(where)}
        result = run(args, cwd=where)
        self.assertEqual((result.returncode, result.stderr),
                         (255, b"fwdlet: can't link '%s' to itself.\n" % args[-1].encode()))
        self.assertEqual({name: read(os.path.join(where, name)) for name in os.listdir(where)},
                         kept)

    def test_spellings_of_one_entry_on_a_folding_filesystem(self):
        mount = folding_mount(self)
        cases = [
            # the program's name as made, the arguments
            ("TOOL-\u00c9", ["TOOL-\u00c9", "tool-\u00e9"]),
            ("\u00c9CHO", ["-s", "\u00c9CHO", "\u00e9cho"]),
            (self.NFC, ["-s", self.NFC, self.NFD]),
            (self.NFD, ["-s", self.NFD, self.NFC]),
            # the source named by another spelling than the entry's, the link by the entry's
            ("Tool", ["-s", "TOOL", "Tool"]),
            # a second link, and a link's name that no entry is spelt as: which entry it
            # folds onto can't be told without folding names
            ("Prog", ["-s", "second", "PROG"]),
        ]
        for made, args in cases:
            with self.subTest(args=args):
                where = os.path.join(mount, "d%d" % cases.index((made, args)))
                os.mkdir(where)
                shutil.copy(RECORDER, os.path.join(where, made))
                if args[1] == "second":
                    os.link(os.path.join(where, made), os.path.join(where, "second"))
                self.assertIn(made, os.listdir(where))
                self.assert_refused(where, args)

    def test_other_names_on_a_folding_filesystem(self):
        mount = folding_mount(self)
        shutil.copy(RECORDER, os.path.join(mount, "TOOL"))
        shutil.copy(RECORDER, os.path.join(mount, "other"))
        for args in (["-s", "tool", "fw"], ["-s", "TOOL", "OTHER"]):
            with self.subTest(args=args):
                result = run(args, cwd=mount)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(stored_path(os.path.join(mount, args[-1])), args[1].encode())
        self.assertEqual(read(os.path.join(mount, "TOOL")), read(RECORDER))
        self.assertEqual(sorted(os.listdir(mount)), ["OTHER", "TOOL", "fw"])

    def test_a_second_hard_link_where_names_do_not_fold(self):
        shutil.copy(RECORDER, self.path("Tool"))
        os.link(self.path("Tool"), self.path("tool"))
        result = run(["-s", "Tool", "tool"], cwd=self.dir)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(stored_path(self.path("tool")), b"Tool")
        self.assertEqual(read(self.path("Tool")), read(RECORDER))
        result = run(["a"], exe=self.path("tool"), env={"RECORD_FILE": self.record})
        self.assertEqual((result.returncode, recorded(self.record)),
                         (0, [self.path("tool").encode(), b"a"]))

    def test_a_directory_that_cannot_be_listed(self):
        """Where the directory can't be read, two spellings can't be told from two entries:
        the program might be lost, so the link is refused."""
        if os.geteuid() != 0:
            self.skipTest("needs root to run the maker as another user")
        where = self.mkdirs("unlisted")
        shutil.copy(RECORDER, os.path.join(where, "Tool"))
        os.link(os.path.join(where, "Tool"), os.path.join(where, "tool"))
        # A maker nobody may run wherever the build tree lies.
        maker = self.path("maker")
        shutil.copy(FWDLET, maker)
        os.chmod(maker, 0o755)
        os.chown(where, NOBODY, NOBODY)
        os.chmod(where, 0o333)
        os.chmod(self.dir, 0o755)
        result = subprocess.run([maker, "-s", "Tool", "tool"], cwd=where,
                                preexec_fn=drop_to(self, NOBODY),
                                capture_output=True, timeout=20)
        self.assertEqual((result.returncode, result.stderr),
                         (255, b"fwdlet: can't link 'tool' to itself.\n"))
        self.assertEqual(read(os.path.join(where, "tool")), read(RECORDER))

    def test_one_inode_number_for_every_file(self):
        """Numbers that tell no files apart: two spellings of one entry are still refused,
        and a name that is listed beside the source's is another entry."""
        mount = folding_mount(self, "--one-inode")
        shutil.copy(RECORDER, os.path.join(mount, "tool"))
        shutil.copy(RECORDER, os.path.join(mount, "other"))
        self.assertEqual(os.stat(os.path.join(mount, "tool")).st_ino,
                         os.stat(os.path.join(mount, "other")).st_ino)
        self.assert_refused(mount, ["-s", "TOOL", "tool"])
        self.assert_refused(mount, ["-s", "tool", "Tool"])
        for args in (["-s", "tool", "other"], ["-s", "tool", "new"]):
            with self.subTest(args=args):
                result = run(args, cwd=mount)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(stored_path(os.path.join(mount, args[-1])), b"tool")
        self.assertEqual(read(os.path.join(mount, "tool")), read(RECORDER))

    def test_ext4_with_casefold(self):
        reason = no_namespace()
        if reason:
            self.skipTest(reason)
        if not shutil.which("mkfs.ext4") or not shutil.which("chattr"):
            self.skipTest("needs mkfs.ext4 and chattr (e2fsprogs)")
        disk = self.path("ext4.img")
        with open(disk, "wb") as f:
            f.truncate(32 << 20)
        made = subprocess.run(["mkfs.ext4", "-q", "-O", "casefold", disk], capture_output=True,
                              timeout=60)
        if made.returncode:
            self.skipTest("mkfs.ext4 makes no casefold filesystem here: " +
                          made.stderr.decode(errors="replace").strip())
        script = ('mount -o loop "$1" "$2" 2>/dev/null || exit 77; mkdir "$2/d" && '
                  'chattr +F "$2/d" && cp "$3" "$2/d/TOOL-\u00c9" && cd "$2/d" && '
                  'for args in "TOOL-\u00c9 tool-\u00e9" "-s tool-\u00c9 Tool-\u00e9"; do '
                  '"$4" $args; echo "status $?"; done; cmp TOOL-\u00c9 "$3" && ls')
        result = in_namespace(script, disk, self.mkdirs("m"), RECORDER, FWDLET, timeout=60)
        if result.returncode == 77:
            self.skipTest("ext4 with casefold can't be mounted here (a kernel without "
                          "CONFIG_UNICODE, or no loop device)")
        self.assertEqual((result.returncode, result.stdout),
                         (0, "status 255\nstatus 255\nTOOL-\u00c9\n".encode()), result.stderr)
        self.assertEqual(result.stderr, "fwdlet: can't link 'tool-\u00e9' to itself.\n"
                         "fwdlet: can't link 'Tool-\u00e9' to itself.\n".encode())


class WhereAForwarderLeads(Tree):
    """The manual's command that shows a forwarder's stored path, as written there, with
    GNU grep and with BusyBox's."""

    MANUAL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "man", "fwdlet.1")

    def check(self, grep):
        with open(self.MANUAL, encoding="utf-8") as f:
            shown = [line.strip() for line in f if line.startswith("grep -a -o ")]
        self.assertEqual(len(shown), 1)
        command, shown_file = shown[0].rsplit(" ", 1)
        self.mkdirs("apps", "tool")
        shutil.copy(RECORDER, self.path("apps", "tool", "tool"))
        self.mkdirs("bin")
        self.assertEqual(run(["-s", "apps/tool/tool", shown_file], cwd=self.dir).returncode, 0)
        shutil.copy(FWDLET, self.path("maker"))
        for name, leads in ((shown_file, b"../apps/tool/tool"), ("maker", b"")):
            with self.subTest(name=name):
                result = subprocess.run(grep + command[len("grep"):] + " " + name, shell=True,
                                        cwd=self.dir, capture_output=True, timeout=20)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (0, MARKER + leads + b"\n", b""))

    def test_gnu_grep(self):
        self.check("grep")

    def test_busybox_grep(self):
        if not shutil.which("busybox"):
            self.skipTest("no busybox here")
        self.check("busybox grep")


class MemfdStart(Tree):
    def test_a_forwarder_started_from_a_memfd(self):
        """A copy in memory lies in no directory to take its target from."""
        if os.environ.get("UNDER_EMULATION"):
            self.skipTest("under user-mode emulation the running file is the emulator's")
        if not hasattr(os, "memfd_create"):
            self.skipTest("no memfd here")
        self.assertEqual(run(["-s", "prog", "fw"], cwd=self.dir).returncode, 0)
        fd = os.memfd_create("fw", 0)
        os.write(fd, read(self.path("fw")))
        # A file open for writing can't be started: a read-only handle starts it.
        started = os.open("/proc/self/fd/%d" % fd, os.O_RDONLY)
        os.close(fd)
        self.addCleanup(os.close, started)
        result = subprocess.run(["/proc/self/fd/%d" % started], pass_fds=[started],
                                capture_output=True, timeout=20,
                                env=dict(os.environ, RECORD_FILE=self.record))
        self.assertEqual((result.returncode, result.stderr),
                         (127, b"fwdlet: can't get real progname.\n"))
        self.assertFalse(os.path.exists(self.record))


class LinksAsTheMountAllowsThem(Tree):
    """A symbolic link on a mount with nosymfollow is not followed by the full-name walk:
    a forwarder through it fails as a start by that name fails, and the maker stores the
    link as written; with /proc, where the kernel resolves the name, and without it."""

    # $1: the bind mount, made nosymfollow; $2: "no-proc" to unmount /proc; then the
    # command, started in the bind mount.
    SCRIPT = ('d=$1; shift; mount --bind "$d" "$d" && '
              'mount -o remount,bind,nosymfollow "$d" "$d" || exit 77; '
              'if [ "$1" = no-proc ]; then umount -l /proc && test ! -e /proc/self || exit 1; fi; '
              'shift; cd "$d" && exec "$@"')

    def setUp(self):
        super().setUp()
        reason = no_namespace()
        if reason:
            self.skipTest(reason)
        self.mounted = self.mkdirs("D")
        os.mkdir(self.path("D", "sub"))
        shutil.copy(RECORDER, self.path("D", "sub", "tool"))
        os.symlink("sub", self.path("D", "L"))

    def under_mount(self, proc, *command):
        result = in_namespace(self.SCRIPT, self.mounted, proc, *command,
                              env={"RECORD_FILE": self.record})
        if result.returncode == 77:
            self.skipTest("no nosymfollow mount here (before Linux 5.10)")
        return result

    def test_a_link_kept_as_written(self):
        for proc in ("proc", "no-proc"):
            if proc == "no-proc" and sanitized():
                continue  # a sanitizer's runtime itself needs /proc
            with self.subTest(proc=proc):
                for name in ("fwd", "chain", "plain"):
                    if os.path.lexists(self.path("D", name)):
                        os.remove(self.path("D", name))
                made = [self.under_mount(proc, FWDLET, "-s", *args)
                        for args in (("L/tool", "fwd"), ("fwd", "chain"), ("sub/tool", "plain"))]
                self.assertEqual([(m.returncode, m.stderr) for m in made], [(0, b"")] * 3)
                self.assertEqual(stored_path(self.path("D", "fwd")), b"L/tool")
                failed = b"fwdlet: can't exec/spawn '%s'.\n" % self.path("D", "L", "tool").encode()
                cases = [("./fwd", 255, failed), ("./chain", 255, failed), ("./plain", 0, b"")]
                for start, status, message in cases:
                    result = self.under_mount(proc, start, "x")
                    self.assertEqual((result.returncode, result.stderr), (status, message), start)
                self.assertEqual(recorded(self.record), [b"./plain", b"x"])
                os.remove(self.record)
        # Outside the mount the same link is followed.
        result = run(["x"], exe=self.path("D", "fwd"), env={"RECORD_FILE": self.record})
        self.assertEqual((result.returncode, result.stderr), (0, b""))

    def test_a_link_as_the_destination_leads_nowhere(self):
        """There the kernel follows no link, so a link to a directory named as the
        destination leads nowhere and is replaced like a file; elsewhere it is refused."""
        outside = run(["-s", "sub/tool", "L"], cwd=self.mounted)
        self.assertEqual(outside.returncode, 255, outside.stderr)
        self.assertTrue(os.path.islink(self.path("D", "L")))
        made = self.under_mount("proc", FWDLET, "-s", "sub/tool", "L")
        self.assertEqual((made.returncode, made.stderr), (0, b""))
        self.assertFalse(os.path.islink(self.path("D", "L")))
        self.assertEqual(stored_path(self.path("D", "L")), b"sub/tool")


class UnnamedFiles(Tree):
    """A forwarder or copy is written unnamed where the filesystem has unnamed files and
    named by a link: nothing to remove where nothing existed, nothing left by a kill; where
    there are none, or no link can be made, a named temporary, renamed."""

    def setUp(self):
        super().setUp()
        self.sub = self.mkdirs("sub")
        os.chmod(self.prog, 0o751)
        os.utime(self.prog, (1000000000, 1234567890))

    def checked(self, result):
        if result.returncode == 125 and (b"can't install the filter" in result.stderr or
                                         b"no Landlock" in result.stderr):
            self.skipTest(result.stderr.decode().strip())
        return result

    def seccomp(self, rules, *args):
        if os.environ.get("UNDER_EMULATION"):
            self.skipTest("qemu-user installs no seccomp filter for the program it runs")
        return self.checked(run(rules + ["--", FWDLET] + list(args),
                                exe=os.environ["SECCOMP_RUN"], cwd=self.dir))

    def assert_made(self, copy="copy"):
        self.assertEqual(self.entries("sub"), sorted(["new", copy]))
        self.assertEqual(stored_path(self.path("sub", "new")), b"../prog")
        self.assertEqual(read(self.path("sub", copy)), read(self.prog))
        status = os.stat(self.path("sub", copy))
        self.assertEqual((status.st_mode & 0o7777, status.st_mtime), (0o751, 1234567890))

    def test_a_sandbox_that_forbids_removal(self):
        """New names need no right to remove; replacing one does, and the temporary it
        can't remove is named."""
        if os.environ.get("UNDER_EMULATION"):
            self.skipTest("qemu-user passes no Landlock ruleset on")
        def sandboxed(*args):
            return self.checked(run(["remove", "--", FWDLET] + list(args),
                                    exe=os.environ["LANDLOCK_RUN"], cwd=self.dir))

        for args in (["-s", "prog", "sub/new"], ["prog", "sub/copy"]):
            result = sandboxed(*args)
            self.assertEqual((result.returncode, result.stderr), (0, b""), args)
        self.assert_made()
        result = sandboxed("-s", "prog", "sub/new")
        self.assertEqual(result.returncode, 255)
        left = [name for name in self.entries("sub") if name.startswith(".tmp")]
        self.assertEqual(len(left), 1, self.entries("sub"))
        self.assertEqual(result.stderr, b"fwdlet: can't write 'sub/new'.\n"
                         b"fwdlet: can't remove '%s'.\n" % self.path("sub", left[0]).encode())

    def test_without_unnamed_files_or_links_to_them(self):
        no_unnamed = ["openat:0x400000=EOPNOTSUPP"]
        for rules in (no_unnamed, ["linkat=EPERM"], ["linkat=ENOENT"]):
            with self.subTest(rules=rules):
                for name in self.entries("sub"):
                    os.remove(self.path("sub", name))
                for args in (["-s", "prog", "sub/new"], ["prog", "sub/copy"],
                             ["-s", "prog", "sub/new"], ["prog", "sub/copy"]):
                    result = self.seccomp(rules, *args)
                    self.assertEqual((result.returncode, result.stderr), (0, b""), args)
                self.assert_made()

    def test_a_temporary_that_cant_be_removed(self):
        rules = ["openat:0x400000=EOPNOTSUPP", "renameat=EACCES", "renameat2=EACCES",
                 "unlinkat=EPERM"]
        cases = [(["-s", "prog", "sub/new"], 255, b"fwdlet: can't write 'sub/new'.\n"),
                 (["prog", "sub/copy"], 5, b"fwdlet: DosCopy error (rc=5).\n")]
        for args, status, message in cases:
            with self.subTest(args=args):
                result = self.seccomp(rules, *args)
                left = [name for name in self.entries("sub") if name.startswith(".tmp")]
                self.assertEqual(len(left), 1, self.entries("sub"))
                self.assertEqual((result.returncode, result.stderr),
                                 (status, message + b"fwdlet: can't remove '%s'.\n"
                                  % self.path("sub", left[0]).encode()))
                os.remove(self.path("sub", left[0]))
                self.assertEqual(self.entries("sub"), [])

    def test_killed_while_it_writes(self):
        """Killed as it syncs what it wrote, on a tmpfs: no file, and an existing one as
        it was."""
        reason = no_namespace()
        if reason:
            self.skipTest(reason)
        if os.environ.get("UNDER_EMULATION"):
            self.skipTest("qemu-user installs no seccomp filter for the program it runs")
        script = ('mount -t tmpfs tmpfs "$1" && cd "$1" && cp "$2" prog && mkdir sub && '
                  'echo old > sub/old && for args in "-s prog new" "prog sub/copy" '
                  '"-s prog sub/old" "prog sub/old"; do '
                  '"$3" fsync=KILL -- "$4" $args; echo $?; done; ls -A; ls -A sub; cat sub/old')
        result = in_namespace(script, self.mkdirs("m"), self.prog, os.environ["SECCOMP_RUN"],
                              FWDLET)
        if b"can't install the filter" in result.stderr:
            self.skipTest(result.stderr.decode().strip())
        killed = b"%d\n" % (128 + signal.SIGSYS)
        self.assertEqual(result.stdout, killed * 4 + b"prog\nsub\nold\nold\n", result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
