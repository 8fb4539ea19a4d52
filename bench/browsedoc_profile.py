#!/usr/bin/env python3
"""How long browsedoc takes with a very large user profile, against reading that file with
`cat profile > /dev/null`, alternating in one run: with the file in the page cache (the
reading's own cost) and evicted from it before each run (the disk's); and browsedoc's peak
memory with that profile beyond its peak with a small one.

Usage: bench/browsedoc_profile.py BUILD_DIR [SIZE_MIB] [ROUNDS]
The profile (256 MiB by default) is made in a temporary directory and removed at the end.
The goal, cached: browsedoc at most 1.3x `cat`.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time


def make_profile(path, size, browser):
    """A profile of `size` bytes: many applications of ordinary keys, a few long lines,
    and the browser's settings at the very end, as the last thing a reader finds."""
    line = b"Key%06d=a value such as profiles hold, C:\\OS2\\APPS\\SOMETHING.EXE\n"
    block = b"".join(b"[APPLICATION%d]\n" % n + b"".join(line % i for i in range(200))
                     for n in range(64))
    with open(path, "wb") as f:
        written = 0
        while written < size:
            if written % (64 << 20) == 0:
                f.write(b"[LONGLINES]\nLong=" + b"y" * (1 << 20) + b"\n")
            f.write(block)
            written = f.tell()
        f.write(b"[WPURLDEFAULTSETTINGS]\nDefaultBrowserExe=%s\nDefaultParameters=-p\n"
                % browser.encode())


def evict(path):
    """Drops the file's pages from the page cache, so that the next read goes to the disk."""
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fdatasync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)


def timed(args, env):
    start = time.perf_counter()
    subprocess.run(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=True)
    return time.perf_counter() - start


def peak_kib(peak_rss, args, env):
    result = subprocess.run([peak_rss] + args, env=env, capture_output=True, check=True)
    return int(result.stdout)


def processor():
    """The processor's name as the kernel gives it, for the figures to be read against."""
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                key, _, value = line.partition(":")
                if key.strip() in ("model name", "Hardware", "Processor", "cpu model"):
                    return value.strip()
    except OSError:
        pass
    return "unknown"


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    size = int(sys.argv[2]) << 20 if len(sys.argv) > 2 else 256 << 20
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 15
    browsedoc = os.path.join(build, "browsedoc")
    peak_rss = os.path.join(build, "bench", "peak_rss")
    with tempfile.TemporaryDirectory(prefix="browsedoc-bench") as work:
        browser = os.path.join(work, "browser")
        with open(browser, "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(browser, 0o755)
        page = os.path.join(work, "page.html")
        with open(page, "w") as f:
            f.write("<html><body>bench</body></html>\n")
        small = os.path.join(work, "small.ini")
        with open(small, "w") as f:
            f.write("[WPURLDEFAULTSETTINGS]\nDefaultBrowserExe=%s\n" % browser)
        profile = os.path.join(work, "user.ini")
        make_profile(profile, size, browser)
        env = dict(os.environ, USER_INI=profile)
        env.pop("BROWSER", None)
        cat = ["cat", profile]
        opener = [browsedoc, page]
        print("processor: %s" % processor())
        print("profile: %d MiB, %d rounds" % (os.path.getsize(profile) >> 20, rounds))
        timed(cat, env)  # into the page cache
        for name, cold in (("cached", False), ("from the disk", True)):
            times = {"cat": [], "browsedoc": []}
            for _ in range(rounds):
                for label, args in (("cat", cat), ("browsedoc", opener)):
                    if cold:
                        evict(profile)
                    times[label].append(timed(args, env))
            cat_time = statistics.median(times["cat"])
            opener_time = statistics.median(times["browsedoc"])
            # Each run against the cat beside it, so that a drift of the machine's speed
            # during the rounds moves both.
            ratio = statistics.median(o / c for o, c in zip(times["browsedoc"], times["cat"]))
            print("%-14s cat %.3f s  browsedoc %.3f s  ratio %.2f"
                  % (name + ":", cat_time, opener_time, ratio))
        large = peak_kib(peak_rss, opener, env)
        base = peak_kib(peak_rss, opener, dict(env, USER_INI=small))
        print("peak memory:   browsedoc %d KiB with it, %d KiB with a small profile: %+d KiB"
              % (large, base, large - base))


if __name__ == "__main__":
    main()
