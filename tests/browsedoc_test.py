#!/usr/bin/env python3
"""browsedoc end to end: the built program with a user profile file and a recorder standing
in for the browser, then a real headless Chromium."""

import fcntl
import os
import pathlib
import pty
import resource
import select
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

from bounded import wait_for_exit
from fixtures import seccomp_works, skip_unless_shared
import zlib

BROWSEDOC = os.environ["BROWSEDOC"]
RECORDER = os.environ["RECORD_ARGS"]
SECCOMP_RUN = os.environ.get("SECCOMP_RUN")
PEAK_RSS = os.environ.get("PEAK_RSS")
# Opens in a chain that may lead to one another (open_chain_limit in the platform).
OPEN_CHAIN_LIMIT = 8


def as_word(text):
    """`text` as one word of a command-line text, by the OS/2 rules: in double quotes, a
    quote escaped by a backslash, the backslashes before it doubled."""
    quoted, backslashes = '"', 0
    for c in text:
        if c == "\\":
            backslashes += 1
        else:
            if c == '"':
                quoted += "\\" * (backslashes + 1)
            backslashes = 0
        quoted += c
    return quoted + "\\" * backslashes + '"'


def as_file_url(full_name):
    """The file: URL of `full_name`, every byte outside RFC 3986's unreserved set and '/'
    escaped."""
    return "file://" + urllib.parse.quote(full_name, safe="/")


def script(path, text):
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + text)
    os.chmod(path, 0o755)
    return path



def skip_without_own_proc_stat(case):
    """A controlling terminal is the kernel's record in /proc/self/stat, which user-mode
    emulation writes itself, without one."""
    if os.environ.get("UNDER_EMULATION"):
        case.skipTest("under user-mode emulation /proc/self/stat names no terminal")


class Profile(unittest.TestCase):
    def setUp(self):
        self.dir = os.path.realpath(tempfile.mkdtemp(prefix="browsedoc"))
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.record = self.path("record")
        self.profile = self.path("user.ini")
        self.env = dict(os.environ, USER_INI=self.profile, RECORD_FILE=self.record,
                        RECORD_CWD="1")
        for name in ("BROWSER", "DISPLAY", "WAYLAND_DISPLAY"):
            self.env.pop(name, None)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def write_profile(self, **keys):
        lines = ["; written by the test", "[OTHERAPP]", "DefaultBrowserExe=/nowhere",
                 "[WPURLDEFAULTSETTINGS]"]
        lines += ["%s=%s" % item for item in keys.items()]
        with open(self.profile, "w") as f:
            f.write("\n".join(lines) + "\n")

    def document(self, name, text="<html><body>doc</body></html>"):
        with open(self.path(name), "w") as f:
            f.write(text)
        return name

    def run_detached(self, args, env=None):
        """Runs browsedoc without a controlling terminal (a desktop's start where the
        environment names a display)."""
        return subprocess.run([BROWSEDOC] + args, cwd=self.dir, env=env or self.env,
                              capture_output=True, start_new_session=True, timeout=20)

    def run_with_descriptors(self, args, limit, env=None):
        """Runs browsedoc without a terminal under a limit of `limit` open descriptors."""
        if os.environ.get("UNDER_EMULATION"):
            self.skipTest("under user-mode emulation the emulator needs descriptors of its own")
        result = subprocess.run(
            [BROWSEDOC] + args, preexec_fn=lambda: resource.setrlimit(
                resource.RLIMIT_NOFILE, (limit, limit)), cwd=self.dir, env=env or self.env,
            capture_output=True, start_new_session=True, timeout=20)
        if result.returncode == 127 and b"error while loading shared libraries" in result.stderr:
            self.skipTest("this build (a sanitizer's) loads a shared library, which needs a "
                          "descriptor beyond %d" % limit)
        return result

    def run_on_terminal(self, args, env=None):
        """Runs browsedoc on a pseudo-terminal; returns (status, what it showed)."""
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(self.dir)
            os.execve(BROWSEDOC, [BROWSEDOC] + args, env or self.env)
        shown = b""
        while True:
            ready, _, _ = select.select([fd], [], [], 5)
            if not ready:
                break
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
        status = wait_for_exit(pid, 10, "browsedoc to end on its terminal")
        os.close(fd)
        return os.waitstatus_to_exitcode(status), shown.replace(b"\r\n", b"\n")

    def fresh(self):
        """Forgets what the browser recorded before."""
        if os.path.exists(self.record):
            os.remove(self.record)

    def assert_nothing_ran(self):
        time.sleep(0.3)
        self.assertFalse(os.path.exists(self.record), "a browser ran")

    def recorded(self, timeout=5):
        """The browser's argument vector after its name, and its working directory."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if os.path.exists(self.record):
                with open(self.record, "rb") as f:
                    data = f.read()
                if b"cwd=" in data:
                    parts = data.split(b"\0")
                    return [p.decode() for p in parts[1:-1]], parts[-1][4:].decode()
            time.sleep(0.02)
        self.fail("the browser never ran")


class Launch(Profile):
    def test_the_browser_gets_params_and_the_document(self):
        tab_name = "tab\there.html"
        cases = [
            ({"DefaultParameters": "-new"}, "my page.html", ["-new"]),
            ({"DefaultParameters": '--flag="a b" -x'}, "plain.html", ["--flag=a b", "-x"]),
            ({}, "it's mine.html", []),
            ({"DefaultParameters": ""}, 'say "hi".html', []),
            ({}, tab_name, []),
        ]
        for keys, name, params in cases:
            with self.subTest(name=name):
                if os.path.exists(self.record):
                    os.remove(self.record)
                self.write_profile(DefaultBrowserExe=RECORDER, **keys)
                result = self.run_detached([self.document(name)])
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
                args, cwd = self.recorded()
                self.assertEqual(args, params + [self.path(name)])
                self.assertEqual(cwd, self.dir)

    def test_browser_starts_in_its_working_directory(self):
        os.mkdir(self.path("www"))
        self.write_profile(DefaultBrowserExe=RECORDER, DefaultWorkingDir=self.path("www"))
        result = self.run_detached([self.document("a.html")])
        self.assertEqual(result.returncode, 0)
        args, cwd = self.recorded()
        self.assertEqual((args, cwd), ([self.path("a.html")], self.path("www")))

    def test_returns_while_the_browser_still_runs(self):
        self.write_profile(DefaultBrowserExe=RECORDER)
        env = dict(self.env, RECORD_SLEEP="5")
        start = time.time()
        result = subprocess.run([BROWSEDOC, self.document("a.html")], cwd=self.dir, env=env,
                                capture_output=True, timeout=20)
        self.assertEqual(result.returncode, 0)
        self.assertLess(time.time() - start, 2.5, "browsedoc waited for its browser")
        self.recorded()

    def test_the_browser_holds_none_of_the_callers_handles(self):
        self.write_profile(DefaultBrowserExe=RECORDER)
        env = dict(self.env, RECORD_SLEEP="5")
        read_end, write_end = os.pipe()
        result = subprocess.run([BROWSEDOC, self.document("a.html")], cwd=self.dir, env=env,
                                pass_fds=(write_end,), start_new_session=True, timeout=20)
        os.close(write_end)
        self.assertEqual(result.returncode, 0)
        self.recorded()
        ready, _, _ = select.select([read_end], [], [], 2)
        self.assertTrue(ready, "the browser kept the caller's pipe open")
        self.assertEqual(os.read(read_end, 1), b"")
        os.close(read_end)

    def test_browser_that_cannot_be_started_gives_its_error_number(self):
        not_executable = self.path("plain")
        shutil.copy(RECORDER, not_executable)
        os.chmod(not_executable, 0o644)
        not_a_program = self.path("garbage")
        with open(not_a_program, "wb") as f:
            f.write(b"\x01\x02 not a program\n")
        os.chmod(not_a_program, 0o755)
        for exe, status in ((not_executable, 5), (not_a_program, 193)):
            with self.subTest(exe=os.path.basename(exe)):
                self.write_profile(DefaultBrowserExe=exe)
                result = self.run_detached([self.document("a.html")])
                self.assertEqual((result.returncode, result.stderr), (status, b""))

    def test_no_browser_configured_opens_through_BROWSER_else_xdg_open(self):
        self.write_profile()
        env = dict(self.env, BROWSER='"' + RECORDER + '" --open=%s:other')
        result = self.run_detached([self.document("a b.html")], env=env)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(self.recorded()[0], ["--open=" + self.path("a b.html")])

        bin_dir = self.path("bin")
        os.mkdir(bin_dir)
        shutil.copy(RECORDER, os.path.join(bin_dir, "xdg-open"))
        os.remove(self.record)
        env = dict(self.env, PATH=bin_dir)
        result = self.run_detached([self.document("b.html")], env=env)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(self.recorded()[0], [self.path("b.html")])

        env = dict(self.env, PATH=self.path("nothing"))
        status, shown = self.run_on_terminal([self.document("c.html")], env=env)
        self.assertEqual((status, shown), (2, b"browsedoc: no default browser.\n"))


class ProfileForms(Profile):
    """The user profile as people write it, by hand or with OS/2 and Windows tools."""

    def test_table(self):
        os.mkdir(self.path("www"))
        www = self.path("www")
        bom = "\ufeff"
        cases = [
            ("LF", "[WPURLDEFAULTSETTINGS]\nDefaultBrowserExe={exe}\nDefaultParameters=-p\n"
             "DefaultWorkingDir={www}\n", ["-p"], www),
            ("CR LF, browser line last", "[WPURLDEFAULTSETTINGS]\r\nDefaultParameters=-p\r\n"
             "DefaultWorkingDir={www}\r\nDefaultBrowserExe={exe}\r\n", ["-p"], www),
            ("CR LF, no end of line at the end", "[WPURLDEFAULTSETTINGS]\r\n"
             "DefaultParameters=-p\r\nDefaultBrowserExe={exe}", ["-p"], None),
            ("byte order mark", bom + "[WPURLDEFAULTSETTINGS]\nDefaultBrowserExe={exe}\n",
             [], None),
            ("blanks around names, '=' and values", "[ WPURLDEFAULTSETTINGS ]\n"
             " DefaultBrowserExe = {exe} \n\tDefaultParameters =\t-p -q\t\n", ["-p", "-q"],
             None),
            ("indented section and comments", "  ; a comment\n  # another\n"
             "\t[WPURLDEFAULTSETTINGS]\n  DefaultBrowserExe={exe}\n", [], None),
            ("the last of a repeated key counts", "[WPURLDEFAULTSETTINGS]\n"
             "DefaultBrowserExe=/nowhere\nDefaultParameters=-old\nDefaultBrowserExe={exe}\n"
             "DefaultParameters=-new\n", ["-new"], None),
            ("a section given twice", "[WPURLDEFAULTSETTINGS]\nDefaultBrowserExe={exe}\n"
             "[OTHER]\nDefaultParameters=-other\n[WPURLDEFAULTSETTINGS]\n"
             "DefaultParameters=-p\n", ["-p"], None),
            ("a value ends at a NUL", "[WPURLDEFAULTSETTINGS]\nDefaultBrowserExe={exe}\n"
             "DefaultParameters=a\0b c\n", ["a"], None),
            ("names keep their case and inner blanks", "[wpurldefaultsettings]\n"
             "DefaultBrowserExe=/nowhere\n[WPURLDEFAULTSETTINGS]\nDefaultBrowserExe={exe}\n"
             "defaultparameters=-lower\nDefault Parameters=-inner\n", [], None),
            ("an '=' in a value stays", "[WPURLDEFAULTSETTINGS]\nDefaultBrowserExe={exe}\n"
             "DefaultParameters=--a=b\n", ["--a=b"], None),
        ]
        for name, text, params, cwd in cases:
            with self.subTest(name=name):
                if os.path.exists(self.record):
                    os.remove(self.record)
                with open(self.profile, "wb") as f:
                    f.write(text.format(exe=RECORDER, www=www).encode())
                result = self.run_detached([self.document("a.html")])
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(self.recorded(), (params + [self.path("a.html")],
                                                   cwd or self.dir))

    def test_a_profile_rewritten_meanwhile_gives_one_version(self):
        """A settings program replaces the profile again and again, by rename, each time with
        a browser, parameters and working directory of their own: every start takes all
        three from one version."""
        versions = {}
        for tag in ("a", "b"):
            os.makedirs(self.path(tag, "www"))
            exe = self.path(tag, "web")
            shutil.copy(RECORDER, exe)
            versions[tag] = (exe, ["-" + tag], self.path(tag, "www"))
        texts = ["[WPURLDEFAULTSETTINGS]\nDefaultBrowserExe=%s\nDefaultParameters=%s\n"
                 "DefaultWorkingDir=%s\n" % (exe, params[0], www)
                 for exe, params, www in versions.values()]
        writer = subprocess.Popen(
            [sys.executable, "-c", "import os, sys, time\n"
             "path, texts, end = sys.argv[1], sys.argv[2:], time.time() + 120\n"
             "n = 0\n"
             "while time.time() < end:\n"
             "    with open(path + '.new', 'w') as f:\n"
             "        f.write(texts[n % 2])\n"
             "    os.replace(path + '.new', path)\n"
             "    n += 1\n", self.profile] + texts)
        self.addCleanup(writer.wait)
        self.addCleanup(writer.kill)
        page = self.document("page.html")
        while not os.path.exists(self.profile):
            time.sleep(0.01)
        seen = set()
        for run in range(100):
            self.fresh()
            result = self.run_detached([page])
            self.assertEqual(result.returncode, 0)
            self.recorded()
            with open(self.record, "rb") as f:
                parts = f.read().split(b"\0")
            exe, params, cwd = (parts[0].decode(), [p.decode() for p in parts[1:-2]],
                                parts[-1][4:].decode())
            tag = os.path.basename(os.path.dirname(exe))
            self.assertEqual((exe, params, cwd), versions[tag], "start %d" % run)
            seen.add(tag)
        writer.kill()
        if len(seen) < 2:
            self.skipTest("the writer never got between two starts")

    def test_without_home_the_password_file_tells_where_it_is(self):
        """HOME unset or relative: the profile under the home the password file gives,
        seen through a private mount namespace with a password file of the test's."""
        if os.geteuid() != 0 or not shutil.which("unshare"):
            self.skipTest("needs root and unshare for a private password file")
        home = self.path("home")
        os.makedirs(os.path.join(home, ".config", "os2"))
        with open(os.path.join(home, ".config", "os2", "user.ini"), "w") as f:
            f.write("[WPURLDEFAULTSETTINGS]\nDefaultBrowserExe=%s\nDefaultParameters=-home\n"
                    % RECORDER)
        decoy = self.path("decoy", ".config", "os2")
        os.makedirs(decoy)
        with open(os.path.join(decoy, "user.ini"), "w") as f:
            f.write("[WPURLDEFAULTSETTINGS]\nDefaultBrowserExe=%s\nDefaultParameters=-decoy\n"
                    % RECORDER)
        passwd = self.path("passwd")
        with open(passwd, "w") as f:
            f.write("other:x:1:1::/nowhere:/bin/sh\nroot:x:0:0:root:%s:/bin/sh\n" % home)
        probe = subprocess.run(["unshare", "--mount", "true"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("no private mount namespace here")
        base = {k: v for k, v in self.env.items()
                if k not in ("USER_INI", "HOME", "XDG_CONFIG_HOME")}
        for name, extra in (("HOME unset", {}), ("HOME relative", {"HOME": "decoy"}),
                            ("XDG_CONFIG_HOME relative", {"XDG_CONFIG_HOME": "decoy/.config"})):
            with self.subTest(name=name):
                if os.path.exists(self.record):
                    os.remove(self.record)
                result = subprocess.run(
                    ["unshare", "--mount", "sh", "-c",
                     'mount --bind "$0" /etc/passwd && exec "$@"', passwd, BROWSEDOC,
                     self.document("a.html")],
                    cwd=self.dir, env=dict(base, **extra), capture_output=True,
                    start_new_session=True, timeout=20)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(self.recorded()[0], ["-home", self.path("a.html")])


class Names(Profile):
    """Names that must neither hang browsedoc nor open another file."""

    def test_a_document_name_holding_percent_s(self):
        self.write_profile()
        env = dict(self.env, BROWSER='"' + RECORDER + '" --open=%s --again=%s')
        result = subprocess.run([BROWSEDOC, self.document("50%sale.html")], cwd=self.dir,
                                env=env, capture_output=True, start_new_session=True, timeout=10)
        self.assertEqual(result.returncode, 0)
        doc = self.path("50%sale.html")
        self.assertEqual(self.recorded()[0], ["--open=" + doc, "--again=" + doc])

    def test_BROWSER_entries_are_tried_in_order(self):
        self.write_profile()
        cases = [
            ('nosuch:"' + RECORDER + '"', 0, True),
            (':"' + RECORDER + '" -x::', 0, True),
            ("nosuch:alsonot", 2, False),
            (self.path("www") + ':"' + RECORDER + '"', 0, True),
        ]
        os.mkdir(self.path("www"))
        for browser, status, ran in cases:
            with self.subTest(browser=browser):
                if os.path.exists(self.record):
                    os.remove(self.record)
                env = dict(self.env, BROWSER=browser, PATH=self.path("www"))
                result = self.run_detached([self.document("a.html")], env=env)
                self.assertEqual(result.returncode, status)
                if ran:
                    args = self.recorded()[0]
                    self.assertEqual(args[-1], self.path("a.html"))
                else:
                    time.sleep(0.2)
                    self.assertFalse(os.path.exists(self.record))

    def test_a_relative_browser_name_starts_the_file_checked(self):
        """r.sh beside the caller, another r.sh on PATH: the checked one starts, from the
        caller's directory even when the working directory is another."""
        os.mkdir(self.path("other"))
        os.mkdir(self.path("www"))
        os.mkdir(self.path("bin"))
        shutil.copy(RECORDER, self.path("r.sh"))
        shutil.copy(RECORDER, self.path("other", "r.sh"))
        decoy = self.path("bin", "r.sh")
        with open(decoy, "w") as f:
            f.write("#!/bin/sh\necho decoy > \"$RECORD_FILE\"\n")
        os.chmod(decoy, 0o755)
        env = dict(self.env, PATH=self.path("bin") + ":" + os.environ.get("PATH", ""))
        long_dir = self.path(*["d" * 200] * 20)
        os.makedirs(long_dir)
        long_exe = os.path.join(long_dir, "r.sh")
        shutil.copy(RECORDER, long_exe)
        cases = [
            ("r.sh", None),
            ("r.sh", self.path("www")),
            ("other/r.sh", self.path("www")),
            ("other\\r.sh", self.path("www")),
            (os.path.relpath(long_exe, self.dir), self.path("www")),
        ]
        for exe, workdir in cases:
            with self.subTest(exe=exe[:40], workdir=workdir):
                if os.path.exists(self.record):
                    os.remove(self.record)
                keys = {"DefaultBrowserExe": exe}
                if workdir:
                    keys["DefaultWorkingDir"] = workdir
                self.write_profile(**keys)
                result = self.run_detached([self.document("a.html")], env=env)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(self.recorded(), ([self.path("a.html")], workdir or self.dir))

    def test_a_long_full_name_reaches_the_browser_whole(self):
        """A document whose full name passes 260 bytes, a working directory that holds a
        file of the same bare name: the browser gets the document's full name."""
        deep = self.path(*["d" * 50] * 6)
        os.makedirs(deep)
        os.mkdir(self.path("www"))
        with open(self.path("www", "page.html"), "w") as f:
            f.write("the wrong page")
        with open(os.path.join(deep, "page.html"), "w") as f:
            f.write("the right page")
        self.assertGreater(len(os.path.join(deep, "page.html")), 260)
        self.write_profile(DefaultBrowserExe=RECORDER, DefaultWorkingDir=self.path("www"))
        result = subprocess.run([BROWSEDOC, "page.html"], cwd=deep, env=self.env,
                                capture_output=True, start_new_session=True, timeout=20)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(self.recorded(), ([os.path.join(deep, "page.html")], self.path("www")))

    def test_closed_standard_handles_still_report_a_failed_start(self):
        shutil.copy(RECORDER, self.path("plain"))
        os.chmod(self.path("plain"), 0o644)
        with open(self.path("junk"), "wb") as f:
            f.write(b"\x01\x02 not a program\n")
        os.chmod(self.path("junk"), 0o755)
        page = self.document("a.html")
        for exe, status in ((self.path("plain"), 5), (self.path("junk"), 193), (RECORDER, 0)):
            for closing in ("<&-", ">&-", "2>&-", "<&- >&- 2>&-"):
                with self.subTest(exe=os.path.basename(exe), closing=closing):
                    self.fresh()
                    self.write_profile(DefaultBrowserExe=exe)
                    result = subprocess.run(
                        ["sh", "-c", 'exec "$0" "$1" ' + closing, BROWSEDOC, page],
                        cwd=self.dir, env=self.env, capture_output=True,
                        start_new_session=True, timeout=20)
                    self.assertEqual(result.returncode, status)
                    if status == 0:
                        # The browser has written what it records before the scratch
                        # directory goes.
                        self.assertEqual(self.recorded()[0], [self.path(page)])


class DocumentNames(Profile):
    """The browser gets a name that means, to it, the file browsedoc checked."""

    def run_with_input(self, args, stdin):
        return subprocess.run([BROWSEDOC] + args, stdin=stdin, cwd=self.dir, env=self.env,
                              capture_output=True, start_new_session=True, timeout=20)

    def test_names_of_browsedocs_own_handles(self):
        self.write_profile(DefaultBrowserExe=RECORDER)
        page = self.path(self.document("page.html"))
        for name in ("/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"):
            with self.subTest(name=name, stdin="the page"):
                self.fresh()
                with open(page) as f:
                    result = self.run_with_input([name], f)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(self.recorded()[0], [page])
            # A pipe, or a file no longer in any directory, has no name for the browser.
            with self.subTest(name=name, stdin="a pipe"):
                self.fresh()
                result = self.run_with_input([name], subprocess.PIPE)
                self.assertEqual((result.returncode, result.stderr),
                                 (255, b'browsedoc: file "%s" not found.\n' % name.encode()))
                self.assert_nothing_ran()
            with self.subTest(name=name, stdin="a removed file"):
                self.fresh()
                gone = self.path(self.document("gone.html"))
                with open(gone) as f:
                    os.remove(gone)
                    result = self.run_with_input([name], f)
                self.assertEqual(result.returncode, 255)
                self.assert_nothing_ran()
        # Another process's handle is that process's: the browser can't rely on it.
        self.fresh()
        with open(page) as f:
            result = self.run_with_input(["/proc/%d/fd/%d" % (os.getpid(), f.fileno())],
                                         subprocess.DEVNULL)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(self.recorded()[0], [page])

    def check_fails_for_another_reason(self, limit):
        """Under a small descriptor limit the document is no missing file: the failure's
        OS/2 error number (4, too many open files), without a message."""
        self.write_profile(DefaultBrowserExe=RECORDER)
        page = self.document("page.html")
        self.fresh()
        result = self.run_with_descriptors([page], limit)
        self.assertEqual(result.returncode, 4)
        self.assertNotIn(b"not found", result.stderr)
        self.assert_nothing_ran()

    # Apart, as a sanitizer's build can't start with only the standard handles.
    def test_a_check_that_fails_for_another_reason_gives_its_number(self):
        self.check_fails_for_another_reason(4)

    def test_a_check_that_fails_with_only_the_standard_handles_gives_its_number(self):
        self.check_fails_for_another_reason(3)

    def test_a_document_in_a_closed_directory_is_access_denied(self):
        # A browser nobody may reach wherever the build tree lies.
        browser = self.path("browser")
        shutil.copy(RECORDER, browser)
        os.chmod(browser, 0o755)
        self.write_profile(DefaultBrowserExe=browser)
        os.mkdir(self.path("closed"))
        self.document("closed/page.html")
        os.chmod(self.path("closed"), 0)
        self.addCleanup(os.chmod, self.path("closed"), 0o755)
        as_user = []
        if os.geteuid() == 0:
            # root searches every directory: the check runs as nobody.
            if not shutil.which("setpriv"):
                self.skipTest("root without setpriv to drop its rights")
            os.chmod(self.dir, 0o755)
            skip_unless_shared(self)
            as_user = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        result = subprocess.run(as_user + [BROWSEDOC, "closed/page.html"], cwd=self.dir,
                                env=self.env, capture_output=True, start_new_session=True,
                                timeout=20)
        if result.returncode == 127 and as_user:
            self.skipTest("nobody cannot start the build here: %r" % result.stderr[:200])
        self.assertEqual((result.returncode, result.stderr), (5, b""))
        self.assert_nothing_ran()

    def test_file_urls_of_this_host(self):
        self.write_profile(DefaultBrowserExe=RECORDER)
        os.mkdir(self.path("my docs"))
        os.mkdir(self.path("adir"))
        spaced = self.path(self.document("my docs/a page.html"))
        page = self.path(self.document("page.html"))
        self.document("file:x.html")
        self.document("http:x.html")
        # A name that is there is that file, though it reads as a URL of another file.
        self.document("lit.html")
        os.makedirs(self.path("file:" + self.dir))
        literal = self.path(self.document("file:" + self.dir + "/lit.html"))
        quoted = self.dir.replace("%", "%25")
        cases = [
            ("file://" + quoted + "/page.html", page),
            ("file:" + quoted + "/page.html", page),
            ("file://localhost" + quoted + "/page.html", page),
            ("FILE://LocalHost" + quoted + "/page.html", page),
            ("file://" + quoted + "/my%20docs/a%20page.html", spaced),
            ("file://" + quoted + "/my%20docs/a%20pag%65.html", spaced),
            # A place in the page reaches the browser as the checked file's URL with it.
            ("file://" + quoted + "/page.html?x=1#top", as_file_url(page) + "?x=1#top"),
            ("file://" + quoted + "/page.html#part", as_file_url(page) + "#part"),
            ("file://" + quoted + "/page.html?q=%41%20b", as_file_url(page) + "?q=%41%20b"),
            ("file://" + quoted + "/my%20docs/a%20pag%65.html#s", as_file_url(spaced) + "#s"),
            ("file://" + quoted + "/page.html#", as_file_url(page) + "#"),
            ("file://" + quoted + "/pa%3fge.html", None),
            ("file://otherhost" + quoted + "/page.html", None),
            ("file:///" + quoted + "/page.html", None),  # another host's share
            ("file://" + quoted + "/page.html%", None),
            ("file://" + quoted + "/page.htm%6", None),
            ("file://" + quoted + "/page%zz.html", None),
            ("file://" + quoted + "/page.html%00", None),
            ("file://" + quoted + "%2Fpage.html", None),
            ("file://" + quoted + "/adir", None),
            ("file://" + quoted + "/missing.html", None),
            ("file:page.html", None),
            ("http://localhost" + quoted + "/page.html", "http://localhost" + quoted + "/page.html"),
            ("file:x.html", self.path("file:x.html")),
            ("http:x.html", self.path("http:x.html")),
            ("file:" + self.dir + "/lit.html", literal),
        ]
        for url, handed in cases:
            with self.subTest(url=url):
                self.fresh()
                result = self.run_detached([url])
                if handed:
                    self.assertEqual((result.returncode, result.stderr), (0, b""))
                    self.assertEqual(self.recorded()[0], [handed])
                else:
                    self.assertEqual((result.returncode, result.stderr),
                                     (255, b'browsedoc: file "%s" not found.\n' % url.encode()))
                    self.assert_nothing_ran()


    def test_web_links_go_to_the_browser_as_given(self):
        self.write_profile(DefaultBrowserExe=RECORDER, DefaultParameters="-new")
        cases = [
            ("https://example.org/a?b=1&c=%20#frag", True),
            ("HTTP://Example.org", True),
            ("http://h/a\\b/it's", True),
            ("http://[::1]:8080/x", True),
            ("http://", False),
            ("http:///x", False),
            ("http://?q", False),
            ("http://h/a b", False),
            ("http://h/a\tb", False),
            ("http:/h/x", False),
            ("ftp://h/x", False),
        ]
        for url, handed in cases:
            with self.subTest(url=url):
                self.fresh()
                result = self.run_detached([url])
                if handed:
                    self.assertEqual((result.returncode, result.stderr), (0, b""))
                    self.assertEqual(self.recorded()[0], ["-new", url])
                else:
                    shown = url.encode().replace(b"\t", b"\\x09")
                    self.assertEqual((result.returncode, result.stderr),
                                     (255, b'browsedoc: file "%s" not found.\n' % shown))
                    self.assert_nothing_ran()

    def test_a_web_link_from_a_client_of_BROWSER(self):
        """Python's webbrowser hands its link to BROWSER=browsedoc."""
        self.write_profile(DefaultBrowserExe=RECORDER)
        url = "https://example.org/docs/?q=a%20b#part"
        env = dict(self.env, BROWSER=BROWSEDOC)
        result = subprocess.run(
            [sys.executable, "-c", "import sys, webbrowser; "
             "sys.exit(0 if webbrowser.open(sys.argv[1]) else 1)", url],
            cwd=self.dir, env=env, capture_output=True, start_new_session=True, timeout=20)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.recorded()[0], [url])

    def test_a_url_whose_literal_text_cannot_be_checked(self):
        """Wherever the literal text names no existing regular file, for whatever reason,
        a URL's own result counts."""
        browser = self.path("browser")
        shutil.copy(RECORDER, browser)
        os.chmod(browser, 0o755)
        self.write_profile(DefaultBrowserExe=browser)
        os.chmod(self.dir, 0o755)
        os.chmod(self.profile, 0o644)
        page = self.path(self.document("page.html"))
        os.chmod(page, 0o644)
        # Folders named as pathlib's as_uri() escapes them: each component of the literal
        # text is longer than a name may be.
        deep = self.dir
        while len(deep.encode()) + 241 + len("//d/page.html") <= 1502:
            deep = os.path.join(deep, "\u6587\u66f8" * 40)
        deep = os.path.join(deep, "d" * (1502 - len(deep.encode()) - len("//page.html")))
        os.makedirs(deep)
        long_page = self.document(os.path.join(deep, "page.html"))
        long_url = pathlib.Path(long_page).as_uri()
        self.assertEqual(len(long_page.encode()), 1502)
        # The literal text is there, but no regular file.
        os.makedirs(self.path("file:" + self.dir, "page.html"))
        os.mkfifo(self.path("file:" + self.dir, "fifo.html"))
        self.document("fifo.html")
        closed = self.path("closed")
        os.mkdir(closed, 0o700)
        cases = [
            ([long_url + "#s"], self.dir, False, as_file_url(long_page) + "#s"),
            ([long_url], self.dir, False, long_page),
            (["file:" + self.dir + "/page.html"], self.dir, False, page),
            (["file:" + self.dir + "/fifo.html"], self.dir, False, self.path("fifo.html")),
            # Unreachable from a current directory the user can't search.
            (["file://" + page], closed, True, page),
            ([page], closed, True, page),
        ]
        for args, cwd, as_other, handed in cases:
            with self.subTest(args=args[0][:80], cwd=cwd):
                self.fresh()
                as_user = []
                if as_other:
                    if os.geteuid() != 0 or not shutil.which("setpriv"):
                        self.skipTest("another user's start needs root and setpriv")
                    as_user = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
                    # Where the browser, as that user, leaves its record.
                    os.chmod(self.dir, 0o777)
                result = subprocess.run(as_user + [BROWSEDOC] + args, cwd=cwd, env=self.env,
                                        capture_output=True, start_new_session=True,
                                        timeout=20)
                if result.returncode == 127 and as_user:
                    self.skipTest("nobody cannot start the build here: %r" % result.stderr[:200])
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(self.recorded()[0], [handed])


class BackslashNames(Profile):
    """A '\' is a separator unless it belongs to an existing name; the name checked is the
    full name handed over, started or entered."""

    def test_documents(self):
        os.mkdir(self.path("win\\dir"))
        os.mkdir(self.path("a"))
        os.mkdir(self.path("c"))
        for name in ("back\\slash.html", "win\\dir/page.html", "tail\\", "a/b.html", "c/d.html"):
            self.document(name)
        os.mkfifo(self.path("a\\b.html"))
        # A link's contents are the system's own name, where '\\' separates nothing.
        os.mkdir(self.path("sub"))
        os.mkdir(self.path("\\real"))
        self.document("sub/doc.html")
        self.document("\\real/doc.html")
        os.symlink("\\sub", self.path("lnk"))
        os.symlink("\\real", self.path("lnk2"))
        self.write_profile(DefaultBrowserExe=RECORDER)
        cases = [
            ("lnk/doc.html", 255, None),
            ("lnk2/doc.html", 0, self.path("\\real", "doc.html")),
            ("lnk2\\doc.html", 0, self.path("\\real", "doc.html")),
            ("back\\slash.html", 0, self.path("back\\slash.html")),
            ("win\\dir/page.html", 0, self.path("win\\dir", "page.html")),
            ("tail\\", 0, self.path("tail\\")),
            ("a/b.html", 0, self.path("a", "b.html")),
            # The FIFO is the file this name stands for: refused, never a/b.html instead.
            ("a\\b.html", 255, None),
            ("c\\d.html", 0, self.path("c", "d.html")),
            ("no\\such.html", 255, None),
            (self.path("back\\slash.html"), 0, self.path("back\\slash.html")),
        ]
        for name, status, handed in cases:
            with self.subTest(name=name):
                self.fresh()
                result = self.run_detached([name])
                self.assertEqual(result.returncode, status)
                if handed:
                    self.assertEqual(self.recorded()[0], [handed])
                else:
                    self.assert_nothing_ran()

    def test_browsers_and_working_directories(self):
        for d in ("x\\y", "bin", "b2", "wd\\dir", "w2", "w2/dir", "sub", "\\real"):
            os.makedirs(self.path(d))
        for exe in ("x\\y/web", "bin/web", "b2/web", "sub/web", "\\real/web"):
            shutil.copy(RECORDER, self.path(exe))
        os.mkfifo(self.path("b2\\web"))
        # A link's contents are the system's own name, where '\\' separates nothing: the
        # check and the start follow them as the kernel does.
        os.symlink("\\sub", self.path("lnk"))
        os.symlink("\\real", self.path("lnk2"))
        env = dict(self.env, PATH=self.path("nothing"))
        cases = [
            ({"DefaultBrowserExe": "x\\y/web"}, 0, self.dir),
            ({"DefaultBrowserExe": "x\\y\\web"}, 0, self.dir),
            ({"DefaultBrowserExe": "bin\\web"}, 0, self.dir),
            ({"DefaultBrowserExe": "b2\\web"}, 2, None),  # a FIFO: no browser, no opener
            ({"DefaultBrowserExe": "no\\web"}, 2, None),
            ({"DefaultBrowserExe": "lnk/web"}, 2, None),  # its \sub is not there
            ({"DefaultBrowserExe": self.path("lnk", "web")}, 2, None),
            ({"DefaultBrowserExe": "lnk2/web"}, 0, self.dir),
            ({"DefaultBrowserExe": "lnk2\\web"}, 0, self.dir),
            ({"DefaultBrowserExe": RECORDER, "DefaultWorkingDir": "wd\\dir"}, 0,
             self.path("wd\\dir")),
            ({"DefaultBrowserExe": RECORDER, "DefaultWorkingDir": self.path("wd\\dir")}, 0,
             self.path("wd\\dir")),
            ({"DefaultBrowserExe": RECORDER, "DefaultWorkingDir": "w2\\dir"}, 0,
             self.path("w2", "dir")),
            ({"DefaultBrowserExe": RECORDER, "DefaultWorkingDir": "no\\wd"}, 0, self.dir),
        ]
        page = self.document("page.html")
        for keys, status, cwd in cases:
            with self.subTest(keys=keys):
                self.fresh()
                self.write_profile(**keys)
                result = self.run_detached([page], env=env)
                self.assertEqual(result.returncode, status)
                if cwd:
                    self.assertEqual(self.recorded(), ([self.path(page)], cwd))
                else:
                    self.assert_nothing_ran()


class Handles(Profile):
    def test_a_lock_the_caller_holds_is_not_held_by_the_browser(self):
        """exec 9>lock; flock 9; browsedoc page: the browser holds nothing beyond 0-2,
        whatever close_range does."""
        pid_file = self.path("pid")
        browser = script(self.path("browser"),
                         'echo $$ > %s\nexec %s "$@"\n' % (shlex.quote(pid_file),
                                                          shlex.quote(RECORDER)))
        self.write_profile(DefaultBrowserExe=browser)
        page = self.document("page.html")
        lock = self.path("lock")
        failures = [[], ["close_range=ENOSYS"], ["close_range:4=EINVAL"], ["close_range=EPERM"]]
        for rules in failures:
            with self.subTest(rules=rules):
                if rules and not seccomp_works():
                    self.skipTest("no seccomp filter can be installed here")
                self.fresh()
                wrap = [SECCOMP_RUN] + rules + ["--"] if rules else []
                result = subprocess.run(
                    ["sh", "-c", 'exec 9>"$0"; flock 9; exec "$@"', lock] + wrap +
                    [BROWSEDOC, page], cwd=self.dir, env=dict(self.env, RECORD_SLEEP="3"),
                    capture_output=True, start_new_session=True, timeout=20)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.recorded()
                with open(pid_file) as f:
                    pid = int(f.read())
                self.assertEqual(sorted(os.listdir("/proc/%d/fd" % pid)), ["0", "1", "2"])
                with open(lock, "w") as held:
                    fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)  # the browser holds none
                os.kill(pid, 9)

    def test_without_the_null_device_nothing_starts(self):
        if os.geteuid() != 0 or not shutil.which("unshare"):
            self.skipTest("needs root and unshare to hide /dev/null")
        probe = subprocess.run(["unshare", "--mount", "true"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("no private mount namespace here")
        self.write_profile(DefaultBrowserExe=RECORDER)
        result = subprocess.run(
            ["unshare", "--mount", "sh", "-c", 'mount -t tmpfs none /dev && exec "$@"', "sh",
             BROWSEDOC, self.document("page.html")], cwd=self.dir, env=self.env,
            capture_output=True, start_new_session=True, timeout=20)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assert_nothing_ran()


class LargeProfiles(Profile):
    def big_profile(self, size):
        """A profile of about `size` bytes: other applications, a line of a megabyte, a
        long DefaultParameters given before its last value, the browser at the very end."""
        line = b"Key%07d=some value of a setting, as profiles hold them\n"
        with open(self.profile, "wb") as f:
            f.write(b"[WPURLDEFAULTSETTINGS]\nDefaultParameters=" + b"x" * (10 << 20) + b"\n")
            f.write(b"[OTHER]\nLong=" + b"y" * (1 << 20) + b"\n")
            written, n = f.tell(), 0
            while written < size:
                chunk = b"".join(line % (n + i) for i in range(10000))
                f.write(b"[APP%d]\n" % n + chunk)
                written += len(chunk)
                n += 10000
            f.write(b"[WPURLDEFAULTSETTINGS]\nDefaultParameters=-p\nDefaultBrowserExe=%s\n"
                    % RECORDER.encode())

    def under_limit(self, args, limit):
        """browsedoc's status with `args` under an address-space limit of `limit` bytes."""
        def prepare():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        return subprocess.run([BROWSEDOC] + args, preexec_fn=prepare, cwd=self.dir,
                              env=self.env, capture_output=True, start_new_session=True,
                              timeout=30).returncode

    def peak_kib(self, args):
        """browsedoc's peak resident memory in KiB, measured from a small parent of its own
        (a forked Python's would count)."""
        result = subprocess.run([PEAK_RSS, BROWSEDOC] + args, cwd=self.dir, env=self.env,
                                capture_output=True, start_new_session=True, timeout=30,
                                check=True)
        return int(result.stdout)

    def test_a_large_profile_is_read_once_in_little_memory(self):
        if os.environ.get("UNDER_EMULATION"):
            self.skipTest("under user-mode emulation the emulator needs address space of its own")
        page = self.document("page.html")
        self.write_profile(DefaultBrowserExe=RECORDER, DefaultParameters="-p")
        small = self.peak_kib([page]) if PEAK_RSS else 0
        self.recorded()
        self.big_profile(64 << 20)
        if PEAK_RSS:
            self.fresh()
            large = self.peak_kib([page])
            self.assertEqual(self.recorded()[0], ["-p", self.path(page)])
            self.assertLess(large - small, 2048, "peak memory grew with the profile")

        # Under a 48 MiB address space, and under smaller ones down to the least that
        # starts the program: a status of its own, never an abort.
        self.fresh()
        status = self.under_limit([page], 48 << 20)
        if status == 127 or status < 0 and self.under_limit([], 48 << 20) != 0:
            self.skipTest("this build (a sanitizer's) needs more than 48 MiB")
        self.assertEqual(status, 0)
        self.assertEqual(self.recorded()[0], ["-p", self.path(page)])
        # Below some size the kernel cannot even start a program; that is not browsedoc's.
        limit = 256 << 10
        while self.under_limit([], limit) < 0:
            limit += 64 << 10
        while limit < (48 << 20):
            with self.subTest(limit=limit):
                self.assertGreaterEqual(self.under_limit([page], limit), 0, "killed by a signal")
            limit = limit * 3 // 2

        # Read once for its three keys, a file just written as well.
        if not shutil.which("strace"):
            return
        os.utime(self.profile)
        trace = self.path("trace")
        subprocess.run(["strace", "-f", "-e", "trace=openat,open", "-o", trace, BROWSEDOC, page],
                       cwd=self.dir, env=self.env, capture_output=True, start_new_session=True,
                       timeout=60, check=True)
        with open(trace) as f:
            opens = [line for line in f if '"%s"' % self.profile in line]
        self.assertEqual(len(opens), 1, opens)


class Chains(Profile):
    """Browsers that lead back to browsedoc end within a second, out of the way of nobody."""

    def count_settles(self, counter):
        """The number of lines in `counter` once it stops growing (within seconds)."""
        deadline, last, since = time.time() + 10, -1, time.time()
        while time.time() < deadline:
            count = 0
            if os.path.exists(counter):
                with open(counter) as f:
                    count = len(f.readlines())
            if count != last:
                last, since = count, time.time()
            elif time.time() - since > 1:
                return count
            time.sleep(0.05)
        self.fail("the chain of starts did not end")

    def test_a_browser_that_is_browsedoc_is_skipped(self):
        bin_dir = self.path("bin")
        os.mkdir(bin_dir)
        os.symlink(BROWSEDOC, os.path.join(bin_dir, "web"))
        page = self.document("page.html")
        env = dict(self.env, PATH=bin_dir)
        cases = [
            ({}, as_word(BROWSEDOC), 2, False),
            ({}, "web", 2, False),
            ({}, "web:" + as_word(RECORDER) + " -x", 0, True),
            ({"DefaultBrowserExe": os.path.join(bin_dir, "web")}, None, 2, False),
            ({"DefaultBrowserExe": BROWSEDOC}, as_word(RECORDER), 0, True),
        ]
        for keys, browser, status, ran in cases:
            with self.subTest(keys=keys, browser=browser):
                self.fresh()
                self.write_profile(**keys)
                run_env = dict(env)
                if browser is not None:
                    run_env["BROWSER"] = browser
                result = self.run_detached([page], env=run_env)
                self.assertEqual(result.returncode, status)
                if ran:
                    self.assertEqual(self.recorded()[0][-1], self.path(page))
                else:
                    self.assert_nothing_ran()

    def test_BROWSER_browsedoc_without_a_browser_fails_at_once(self):
        """browsedoc as the only browser: the host's xdg-open, started once, leads back to
        browsedoc, which starts no opener beneath its own and fails."""
        if not os.path.exists("/usr/bin/xdg-open"):
            self.skipTest("no xdg-open on this host")
        counter = self.path("count")
        bin_dir = self.path("bin")
        os.mkdir(bin_dir)
        os.symlink(BROWSEDOC, os.path.join(bin_dir, "browsedoc"))
        script(os.path.join(bin_dir, "xdg-open"),
               'echo started >> %s\nexec /usr/bin/xdg-open "$@"\n' % shlex.quote(counter))
        page = self.document("page.html")
        env = dict(self.env, PATH=bin_dir + ":/usr/bin:/bin", USER_INI=self.path("none.ini"))
        cases = [("browsedoc", [page]), ("browsedoc", [self.path(page)]),
                 ("browsedoc %s", [page])]
        for browser, args in cases:
            with self.subTest(browser=browser, args=args):
                if os.path.exists(counter):
                    os.remove(counter)
                result = subprocess.run(["browsedoc"] + args, cwd=self.dir,
                                        env=dict(env, BROWSER=browser), capture_output=True,
                                        start_new_session=True, timeout=10)
                self.assertNotEqual(result.returncode, 0)
                self.assertEqual(result.stderr, b"browsedoc: no default browser.\n")
                self.assertLessEqual(self.count_settles(counter), 1)

    def test_a_wrapper_of_browsedoc_ends_at_the_bound(self):
        counter = self.path("count")
        wrapper = script(self.path("wrapper"),
                         'echo started >> %s\nexec %s "$@"\n' % (shlex.quote(counter),
                                                                shlex.quote(BROWSEDOC)))
        page = self.document("page.html")
        for keys, browser in (({}, as_word(wrapper)), ({"DefaultBrowserExe": wrapper}, None)):
            with self.subTest(keys=keys):
                if os.path.exists(counter):
                    os.remove(counter)
                self.write_profile(**keys)
                env = dict(self.env, PATH=self.path("nothing"))
                if browser:
                    env["BROWSER"] = browser
                result = self.run_detached([page], env=env)
                self.assertEqual(result.returncode, 0)
                self.assertEqual(self.count_settles(counter), OPEN_CHAIN_LIMIT)


class Opener(Profile):
    """The desktop's opener, xdg-open, when nothing else is configured."""

    def run_with_opener(self, body, ignoring_children=False, **extra):
        bin_dir = self.path("bin")
        os.makedirs(bin_dir, exist_ok=True)
        script(os.path.join(bin_dir, "xdg-open"), body)
        self.write_profile()
        env = dict(self.env, PATH=bin_dir + ":/usr/bin:/bin", **extra)
        def prepare():
            if ignoring_children:
                signal.signal(signal.SIGCHLD, signal.SIG_IGN)
        start = time.time()
        result = subprocess.run([BROWSEDOC, self.document("page.html")], cwd=self.dir, env=env,
                                capture_output=True, start_new_session=True, timeout=20,
                                preexec_fn=prepare)
        return result, time.time() - start

    def test_a_quick_failure_is_a_failure_with_its_status(self):
        for ignoring in (False, True):
            with self.subTest(caller_ignores_SIGCHLD=ignoring):
                result, _ = self.run_with_opener(
                    'echo "xdg-open: no method available" >&2; exit 3\n', ignoring)
                self.assertEqual(result.returncode, 3)

    def test_a_quick_success_returns_at_once(self):
        result, took = self.run_with_opener('exec %s "$@"\n' % shlex.quote(RECORDER))
        self.assertEqual(result.returncode, 0)
        self.assertEqual(self.recorded()[0], [self.path("page.html")])
        self.assertLess(took, 0.9, "browsedoc waited longer than its opener ran")

    def test_an_opener_that_keeps_running_is_left_running(self):
        result, took = self.run_with_opener('exec %s "$@"\n' % shlex.quote(RECORDER),
                                             RECORD_SLEEP="4")
        self.assertEqual(result.returncode, 0)
        self.assertLess(took, 3, "browsedoc waited for its opener to end")
        self.assertEqual(self.recorded()[0], [self.path("page.html")])


class Quoting(Profile):
    def test_an_open_quote_in_the_parameters_leaves_the_document_whole(self):
        profile_dir = self.path("My Profile")
        for name in ("page.html", "my page.html"):
            with self.subTest(name=name):
                self.fresh()
                self.write_profile(DefaultBrowserExe=RECORDER,
                                   DefaultParameters='--profile "%s' % profile_dir)
                result = self.run_detached([self.document(name)])
                self.assertEqual(result.returncode, 0)
                self.assertEqual(self.recorded()[0], ["--profile", profile_dir, self.path(name)])

    def test_names_in_double_quotes_and_percent_signs(self):
        os.makedirs(self.path("My Browser"))
        os.makedirs(self.path("my www"))
        web = self.path("My Browser", "web")
        shutil.copy(RECORDER, web)
        page = self.document("page.html")
        self.write_profile(DefaultBrowserExe='"%s"' % web, DefaultParameters='"-a b"',
                           DefaultWorkingDir='"%s"' % self.path("my www"))
        result = self.run_detached([page])
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(self.recorded(), (["-a b", self.path(page)], self.path("my www")))

        self.fresh()
        self.write_profile()
        env = dict(self.env, BROWSER=as_word(RECORDER) + " --x=100%% --y=%%s --open=%s")
        result = self.run_detached([page], env=env)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(self.recorded()[0], ["--x=100%", "--y=%s", "--open=" + self.path(page)])


class Messages(Profile):
    def outcome_cases(self):
        os.mkdir(self.path("adir"))
        self.document("doc.html")
        self.write_profile(DefaultBrowserExe=RECORDER)
        cases = [
            ([], 0, b"usage: browsedoc [pathname]\n"),
            (["missing.html"], 255, b'browsedoc: file "missing.html" not found.\n'),
            (["adir"], 255, b'browsedoc: file "adir" not found.\n'),
            # a name ending in a separator names a directory, as for cat
            (["doc.html/"], 255, b'browsedoc: file "doc.html/" not found.\n'),
        ]
        # Without a terminal the messages go to standard error, where cron, a service or a
        # CI job keeps them; a desktop's start (no terminal, a display) discards them. A
        # terminal shows them, display or not.
        sessions = [({}, True), ({"DISPLAY": ":0"}, False), ({"WAYLAND_DISPLAY": "wayland-0"},
                                                             False), ({"DISPLAY": ""}, True)]
        for args, status, message in cases:
            for extra, shown in sessions:
                yield args, status, message, extra, shown

    def test_outcomes_without_a_terminal(self):
        for args, status, message, extra, shown in self.outcome_cases():
            with self.subTest(args=args, session=extra):
                result = self.run_detached(args, env=dict(self.env, **extra))
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (status, b"", message if shown else b""))

    def test_outcomes_on_a_terminal(self):
        skip_without_own_proc_stat(self)
        for args, status, message, extra, _ in self.outcome_cases():
            with self.subTest(args=args, session=extra):
                self.assertEqual(self.run_on_terminal(args, env=dict(self.env, **extra)),
                                 (status, message))

    def test_a_controlling_terminal_keeps_the_messages_whatever_the_handles(self):
        """In a graphical session a process that has a terminal is no desktop's start,
        though none of its handles is that terminal."""
        skip_without_own_proc_stat(self)
        odd = self.path("b) 0 0 0 0 (")
        shutil.copy(BROWSEDOC, odd)
        self.write_profile(DefaultBrowserExe=RECORDER)
        message = b'browsedoc: file "missing.html" not found.\n'
        cases = [
            ("nohup", BROWSEDOC, "", "nohup.out"),
            ("", BROWSEDOC, "</dev/null >/dev/null 2>err", "err"),
            # The kernel's record of a program whose name holds ')' and blanks.
            ("nohup", odd, "", "nohup.out"),
            ("", odd, "</dev/null >/dev/null 2>err", "err"),
        ]
        env = dict(self.env, DISPLAY=":0")
        for before, program, redirections, kept in cases:
            with self.subTest(before=before, program=program, redirections=redirections):
                for name in ("nohup.out", "err", "status"):
                    if os.path.exists(self.path(name)):
                        os.remove(self.path(name))
                line = "%s %s missing.html %s; echo $? > status" % (
                    before, shlex.quote(program), redirections)
                pid, fd = pty.fork()
                if pid == 0:
                    os.chdir(self.dir)
                    os.execve("/bin/sh", ["sh", "-c", line], env)
                deadline = time.time() + 10
                while time.time() < deadline:
                    ready, _, _ = select.select([fd], [], [], 1)
                    try:
                        if ready and not os.read(fd, 4096):
                            break
                    except OSError:
                        break
                wait_for_exit(pid, 10, "the shell to end on its terminal")
                os.close(fd)
                with open(self.path("status")) as f:
                    self.assertEqual(f.read().strip(), "255")
                with open(self.path(kept), "rb") as f:
                    self.assertEqual(f.read(), message)

    def test_where_messages_go_holds_under_a_descriptor_limit(self):
        """Whether this is a desktop's start is told without opening a file."""
        for extra, shown in (({}, True), ({"DISPLAY": ":0"}, False)):
            with self.subTest(session=extra):
                result = self.run_with_descriptors(
                    [], 3, env=dict(self.env, USER_INI=self.path("none.ini"), **extra))
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stderr, b"browsedoc: no default browser.\n"
                                 b"usage: browsedoc [pathname]\n" if shown else b"")

    def test_names_are_shown_never_obeyed(self):
        self.write_profile(DefaultBrowserExe=RECORDER)
        name = "x\x1b]0;T\x07\x1b[2J\nbrowsedoc: opened."
        self.assertEqual(self.run_on_terminal([name]),
                         (255, b'browsedoc: file "x\\x1b]0;T\\x07\\x1b[2J\\x0abrowsedoc: '
                               b'opened." not found.\n'))

    def test_a_profile_that_is_no_file_is_no_profile(self):
        os.mkfifo(self.path("fifo.ini"))
        env = dict(self.env, USER_INI=self.path("fifo.ini"))
        self.assertEqual(self.run_on_terminal([], env=env),
                         (0, b"browsedoc: no default browser.\nusage: browsedoc [pathname]\n"))

    def test_no_default_browser_is_said_first(self):
        self.write_profile(DefaultBrowserExe=self.path("adir"))
        self.assertEqual(self.run_on_terminal([]),
                         (0, b"browsedoc: no default browser.\nusage: browsedoc [pathname]\n"))
        os.remove(self.profile)
        self.assertEqual(self.run_on_terminal([]),
                         (0, b"browsedoc: no default browser.\nusage: browsedoc [pathname]\n"))


def png_pixels(path):
    """(width, height, rows of RGB tuples) of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat, width = 8, b"", 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, color = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and color in (2, 6), (depth, color)
            step = 3 if color == 2 else 4
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = width * step
    rows, previous = [], bytearray(stride)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, row = line[0], bytearray(line[1:])
        for x in range(stride):
            left = row[x - step] if x >= step else 0
            up = previous[x]
            corner = previous[x - step] if x >= step else 0
            if kind == 1:
                row[x] = (row[x] + left) & 255
            elif kind == 2:
                row[x] = (row[x] + up) & 255
            elif kind == 3:
                row[x] = (row[x] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                row[x] = (row[x] + (left if pa <= pb and pa <= pc else up if pb <= pc
                                    else corner)) & 255
        rows.append([tuple(row[i:i + 3]) for i in range(0, stride, step)])
        previous = row
    return width, height, rows


def find_chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        found = shutil.which(name)
        if found:
            return found
    return None


@unittest.skipUnless(find_chromium() or os.environ.get("CI"), "no Chromium on this machine")
class RealBrowser(Profile):
    def test_chromium_loads_the_page(self):
        chromium = find_chromium()
        self.assertIsNotNone(chromium, "CI installs chromium")
        shot = self.path("shot.png")
        profile_dir = self.path("chromium-profile")
        os.mkdir(profile_dir)
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--user-data-dir=" + profile_dir,
                 "--window-size=400,300", "--screenshot=" + shot]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")
        self.write_profile(DefaultBrowserExe=chromium, DefaultParameters=" ".join(flags))
        page = self.document("page one.html", "<html><body style='margin:0;background:#0a64c8'>"
                                              "</body></html>")
        result = self.run_detached([page])
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        deadline = time.time() + 90
        while time.time() < deadline:
            if os.path.exists(shot) and os.path.getsize(shot) > 0:
                time.sleep(0.5)  # let the writer finish
                break
            time.sleep(0.2)
        self.assertTrue(os.path.exists(shot), "Chromium wrote no screenshot")
        width, height, rows = png_pixels(shot)
        self.assertGreater(width * height, 0)
        centre = rows[height // 2][width // 2]
        for got, want in zip(centre, (0x0a, 0x64, 0xc8)):
            self.assertLessEqual(abs(got - want), 3, centre)


if __name__ == "__main__":
    unittest.main(verbosity=2)
