#!/usr/bin/env python3
"""pagerwrap's copy speed against what a user would run instead, alternating in one run.

Inputs: CR LF text and LF text with 64-byte lines, and LF text with 1-byte lines.
Into a regular file: pagerwrap FILE > out against cat FILE > out, and from a pipe,
cat FILE | pagerwrap > out against cat FILE | cat > out (goal: at most 1.05x).
Console path (fold, text-mode pipe, the pager; output /dev/null): pagerwrap FILE > /dev/null
against its floor, cat FILE | more.com > /dev/null. Goals on one processor (taskset -c 0):
CR LF text at most 1.1x, LF text with 64-byte lines 1.3x, with 1-byte lines 2.0x.
The first line names the processor (from /proc/cpuinfo) and the processors the run may use.

Usage: bench/pagerwrap_copy.py BUILD_DIR [MIB] [ROUNDS]
On one processor: taskset -c 0 bench/pagerwrap_copy.py BUILD_DIR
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

def processor():
    """The processor's name, family and model, as /proc/cpuinfo gives them."""
    fields = {}
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                name, _, value = line.partition(":")
                fields.setdefault(name.strip(), value.strip())
    except OSError:
        pass
    return "%s, family %s model %s" % (fields.get("model name", "unknown processor"),
                                       fields.get("cpu family", "?"), fields.get("model", "?"))


print("processor: %s; %d processor(s) for this run" % (processor(), len(os.sched_getaffinity(0))))
work = tempfile.mkdtemp(prefix="pagerbench")
out = os.path.join(work, "out")
inputs = [
    ("CR LF text, 64-byte lines", b"The quick brown fox jumps over the lazy dog, %06d times over.\r\n"),
    ("LF text, 64-byte lines", b"The quick brown fox jumps over the lazy dog, %06d times over!!\n"),
    ("LF text, 1-byte lines", b"x\n"),
]


def make_text(path, line):
    with open(path, "wb") as f:
        block = b"".join(line % i if b"%" in line else line for i in range(16384))
        for _ in range(mib * 1024 * 1024 // len(block) + 1):
            f.write(block)
    return os.path.getsize(path)


env = dict(os.environ, PATH=build + ":" + os.environ["PATH"])
size = 0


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
        print("    %-26s %8.3f s %8.0f MB/s %7.2fx" % (name, median, size / median / 1e6,
                                                     median / base))


text = os.path.join(work, "text.txt")
for title, line in inputs:
    size = make_text(text, line)
    print("input: %d MiB of %s" % (size >> 20, title))
    if line.endswith(b"\r\n"):
        compare("  into a regular file", [
            ("cat", "cat '%s' > '%s'" % (text, out)),
            ("pagerwrap", "'%s' '%s' > '%s'" % (pagerwrap, text, out)),
        ])
        compare("  from a pipe into a regular file", [
            ("cat | cat", "cat '%s' | cat > '%s'" % (text, out)),
            ("cat | pagerwrap", "cat '%s' | '%s' > '%s'" % (text, pagerwrap, out)),
        ])
    compare("  console path, output /dev/null", [
        ("cat | more.com (floor)", "cat '%s' | '%s' > /dev/null" % (text, more_com)),
        ("pagerwrap", "'%s' '%s' > /dev/null" % (pagerwrap, text)),
    ])
# Peak memory stays what it is whatever the input's size: the whole text and its first
# sixteenth, on the console path.
small = os.path.join(work, "small.txt")
with open(text, "rb") as f, open(small, "wb") as g:
    g.write(f.read(size // 16))
for path in (small, text):
    peak = subprocess.run([os.path.join(build, "bench", "peak_rss"), "-o", "/dev/null",
                           pagerwrap, path], stdout=subprocess.PIPE, env=env)
    print("peak RSS of pagerwrap on %d MiB into /dev/null: %s KiB"
          % (os.path.getsize(path) >> 20, peak.stdout.decode().strip()))
os.remove(small)
os.remove(text)
if os.path.exists(out):
    os.remove(out)
os.rmdir(work)
