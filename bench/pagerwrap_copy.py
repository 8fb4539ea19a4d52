#!/usr/bin/env python3
"""pagerwrap's copy speed against what a user would run instead, alternating in one run.

Into a regular file: pagerwrap FILE > out against cat FILE > out.
Console path (fold, text-mode pipe, the pager; output /dev/null): pagerwrap FILE > /dev/null
against its floor, cat FILE | more.com > /dev/null, and against tr -d '\\r'.

Usage: bench/pagerwrap_copy.py BUILD_DIR [MIB] [ROUNDS]
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

build = sys.argv[1]
mib = int(sys.argv[2]) if len(sys.argv) > 2 else 256
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 7
pagerwrap = os.path.join(build, "pagerwrap")
more_com = os.path.join(build, "more.com")

work = tempfile.mkdtemp(prefix="pagerbench")
text = os.path.join(work, "text.txt")
out = os.path.join(work, "out")
line = b"The quick brown fox jumps over the lazy dog, %06d times over.\r\n"
with open(text, "wb") as f:
    block = b"".join(line % i for i in range(16384))
    for _ in range(mib * 1024 * 1024 // len(block) + 1):
        f.write(block)
size = os.path.getsize(text)
env = dict(os.environ, PATH=build + ":" + os.environ["PATH"])


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, shell=True, check=True, env=env)
    return time.perf_counter() - start


def compare(title, commands):
    times = {name: [] for name, _ in commands}
    for _ in range(rounds):
        for name, command in commands:
            times[name].append(timed(command))
    base = statistics.median(times[commands[0][0]])
    print(title)
    for name, _ in commands:
        median = statistics.median(times[name])
        print("  %-28s %8.3f s %8.0f MB/s %7.2fx" % (name, median, size / median / 1e6,
                                                     median / base))


print("input: %d MiB of CR LF text" % (size >> 20))
compare("into a regular file", [
    ("cat", "cat '%s' > '%s'" % (text, out)),
    ("pagerwrap", "'%s' '%s' > '%s'" % (pagerwrap, text, out)),
])
compare("console path, output /dev/null", [
    ("cat | more.com (floor)", "cat '%s' | '%s' > /dev/null" % (text, more_com)),
    ("pagerwrap", "'%s' '%s' > /dev/null" % (pagerwrap, text)),
    ("tr -d '\\r'", "tr -d '\\r' < '%s' > /dev/null" % text),
])
os.remove(text)
os.remove(out)
os.rmdir(work)
