#!/usr/bin/env python3
"""Files past 2 GiB, which a 32-bit build opens only with a 64-bit file offset: pagerwrap
into a file and through its pager, fwdlet's copy. Sparse, so the machine needs the room
for the copies alone; skipped where it has not that room, and in 64-bit builds, whose
offsets are 64 bits whatever the build says."""

import os
import shutil
import subprocess
import tempfile
import unittest

PAGERWRAP = os.environ["PAGERWRAP"]
MORE_COM = os.environ["MORE_COM"]
FWDLET = os.environ["FWDLET"]

SIZE = 3 << 30  # well past what a signed 32-bit offset holds
# Marks where a wrong offset would show: the start, across 2 GiB, the end.
MARKS = {0: b"start", (2 << 30) - 3: b"across", SIZE - 3: b"end"}


def elf_class(path):
    with open(path, "rb") as f:
        return f.read(5)[4]


def marks_of(path):
    with open(path, "rb") as f:
        found = {}
        for at, mark in MARKS.items():
            f.seek(at)
            found[at] = f.read(len(mark))
        return found


@unittest.skipUnless(elf_class(PAGERWRAP) == 1, "a 64-bit build: its file offsets are 64 bits")
class LargeFiles(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="large", dir=os.path.dirname(PAGERWRAP))
        self.addCleanup(shutil.rmtree, self.dir, True)
        if shutil.disk_usage(self.dir).free < 3 * SIZE:
            self.skipTest("no room here for copies of a %d-byte file" % SIZE)
        self.big = os.path.join(self.dir, "big")
        with open(self.big, "wb") as f:
            f.truncate(SIZE)
            for at, mark in MARKS.items():
                f.seek(at)
                f.write(mark)
        self.env = dict(os.environ, PATH=os.path.dirname(MORE_COM) + ":" + os.environ["PATH"])

    def test_pagerwrap_into_a_file(self):
        out = os.path.join(self.dir, "out")
        with open(out, "wb") as f:
            result = subprocess.run([PAGERWRAP, self.big], stdout=f, stderr=subprocess.PIPE,
                                    env=self.env, timeout=120)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(os.path.getsize(out), SIZE)
        self.assertEqual(marks_of(out), MARKS)

    def test_pagerwrap_through_its_pager(self):
        process = subprocess.Popen([PAGERWRAP, self.big], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=self.env)
        total, tail = 0, b""
        while chunk := process.stdout.read(1 << 20):
            total += len(chunk)
            tail = (tail + chunk)[-16:]
        _, err = process.communicate(timeout=120)
        self.assertEqual((process.returncode, err), (0, b""))
        self.assertEqual(total, SIZE)
        self.assertTrue(tail.endswith(b"end"), tail)

    def test_fwdlet_copies_it(self):
        os.mkdir(os.path.join(self.dir, "other"))
        copy = os.path.join(self.dir, "other", "copy")
        result = subprocess.run([FWDLET, self.big, copy], capture_output=True, timeout=120)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(os.path.getsize(copy), SIZE)
        self.assertEqual(marks_of(copy), MARKS)


if __name__ == "__main__":
    unittest.main(verbosity=2)
