#!/usr/bin/env python3
"""browsedoc end to end: the built program with a user profile file and a recorder standing
in for the browser, then a real headless Chromium."""

import os
import pty
import select
import shutil
import struct
import subprocess
import tempfile
import time
import unittest
import zlib

BROWSEDOC = os.environ["BROWSEDOC"]
RECORDER = os.environ["RECORD_ARGS"]


class Profile(unittest.TestCase):
    def setUp(self):
        self.dir = os.path.realpath(tempfile.mkdtemp(prefix="browsedoc"))
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.record = self.path("record")
        self.profile = self.path("user.ini")
        self.env = dict(os.environ, USER_INI=self.profile, RECORD_FILE=self.record,
                        RECORD_CWD="1")
        self.env.pop("BROWSER", None)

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
        """Runs browsedoc as a desktop would: no controlling terminal."""
        return subprocess.run([BROWSEDOC] + args, cwd=self.dir, env=env or self.env,
                              capture_output=True, start_new_session=True, timeout=20)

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
        _, status = os.waitpid(pid, 0)
        os.close(fd)
        return os.waitstatus_to_exitcode(status), shown.replace(b"\r\n", b"\n")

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
        env = dict(self.env, BROWSER=RECORDER + " --open=%s:other")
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


class Messages(Profile):
    def test_outcomes_with_and_without_a_terminal(self):
        os.mkdir(self.path("adir"))
        self.write_profile(DefaultBrowserExe=RECORDER)
        cases = [
            ([], 0, b"usage: browsedoc [pathname]\n"),
            (["missing.html"], 255, b'browsedoc: file "missing.html" not found.\n'),
            (["adir"], 255, b'browsedoc: file "adir" not found.\n'),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                self.assertEqual(self.run_on_terminal(args), (status, message))
                result = self.run_detached(args)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (status, b"", b""))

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
