#!/usr/bin/env python3
"""A small FUSE filesystem in memory whose names fold, as exFAT, NTFS or ext4 with casefold
fold them: two spellings that differ in letter case or in Unicode form (NFC, NFD) are one
entry, listed as it was first spelt. fold_fs.py MOUNTPOINT [--one-inode] runs it in the
foreground until unmounted; --one-inode gives every file and directory one inode number,
so that numbers tell no two files apart. Needs fusepy (Debian: python3-fusepy)."""

import errno
import os
import stat
import sys
import time
import unicodedata
import warnings

try:
    import fusepy as fuse
except ImportError:
    import fuse


def fold(name):
    return unicodedata.normalize("NFC", name).casefold()


class Node:
    def __init__(self, mode, number):
        self.mode = mode
        self.number = number
        self.links = 0
        self.data = bytearray()
        self.entries = {}  # folded name -> (name as spelt, node)
        self.target = ""
        self.times = time.time()


class FoldingFs(fuse.Operations):
    use_ns = False

    def __init__(self, one_inode):
        self.one_inode = one_inode
        self.count = 0
        self.root = self.node(stat.S_IFDIR | 0o755)
        self.root.links = 2
        self.handles = {}

    def node(self, mode):
        self.count += 1
        return Node(mode, 7 if self.one_inode else self.count + 1)

    def parts(self, path):
        return [part for part in path.split("/") if part]

    def find(self, path):
        at = self.root
        for part in self.parts(path):
            if not stat.S_ISDIR(at.mode) or fold(part) not in at.entries:
                raise fuse.FuseOSError(errno.ENOENT)
            at = at.entries[fold(part)][1]
        return at

    def parent(self, path):
        *dirs, last = self.parts(path)
        directory = self.find("/" + "/".join(dirs))
        if not stat.S_ISDIR(directory.mode):
            raise fuse.FuseOSError(errno.ENOTDIR)
        return directory, last

    def add(self, path, node):
        directory, name = self.parent(path)
        if fold(name) in directory.entries:
            raise fuse.FuseOSError(errno.EEXIST)
        directory.entries[fold(name)] = (name, node)
        node.links += 1
        return node

    def drop(self, path):
        directory, name = self.parent(path)
        if fold(name) not in directory.entries:
            raise fuse.FuseOSError(errno.ENOENT)
        node = directory.entries.pop(fold(name))[1]
        node.links -= 1
        return node

    def getattr(self, path, fh=None):
        node = self.handles[fh] if fh in self.handles else self.find(path)
        size = len(node.target) if stat.S_ISLNK(node.mode) else len(node.data)
        return {"st_mode": node.mode, "st_ino": node.number, "st_nlink": node.links,
                "st_size": size, "st_uid": os.getuid(), "st_gid": os.getgid(),
                "st_atime": node.times, "st_mtime": node.times, "st_ctime": node.times,
                "st_blocks": (size + 511) // 512, "st_blksize": 4096}

    def readdir(self, path, fh):
        return [".", ".."] + [name for name, _ in self.find(path).entries.values()]

    def mkdir(self, path, mode):
        self.add(path, self.node(stat.S_IFDIR | mode)).links += 1

    def rmdir(self, path):
        if self.find(path).entries:
            raise fuse.FuseOSError(errno.ENOTEMPTY)
        self.drop(path)

    def create(self, path, mode, fi=None):
        node = self.add(path, self.node(stat.S_IFREG | (mode & 0o7777)))
        return self.opened(node)

    def opened(self, node):
        self.count += 1
        self.handles[self.count] = node
        return self.count

    def open(self, path, flags):
        node = self.find(path)
        if flags & os.O_TRUNC:
            node.data = bytearray()
        return self.opened(node)

    def release(self, path, fh):
        self.handles.pop(fh, None)

    def read(self, path, size, offset, fh):
        return bytes(self.handles[fh].data[offset:offset + size])

    def write(self, path, data, offset, fh):
        node = self.handles[fh]
        if len(node.data) < offset:
            node.data.extend(bytes(offset - len(node.data)))
        node.data[offset:offset + len(data)] = data
        node.times = time.time()
        return len(data)

    def truncate(self, path, length, fh=None):
        node = self.handles[fh] if fh in self.handles else self.find(path)
        del node.data[length:]
        node.data.extend(bytes(length - len(node.data)))

    def unlink(self, path):
        self.drop(path)

    def link(self, target, source):
        node = self.find(source)
        if stat.S_ISDIR(node.mode):
            raise fuse.FuseOSError(errno.EPERM)
        self.add(target, node)

    def symlink(self, target, source):
        node = self.node(stat.S_IFLNK | 0o777)
        node.target = source
        self.add(target, node)

    def readlink(self, path):
        return self.find(path).target

    def rename(self, old, new):
        node = self.find(old)
        old_directory, old_name = self.parent(old)
        directory, name = self.parent(new)
        existing = directory.entries.get(fold(name))
        if existing and existing[1] is node:
            if directory is not old_directory or fold(name) != fold(old_name):
                return  # two links to one file: nothing changes
        elif existing:
            self.drop(new)
        self.drop(old)  # one entry under another spelling is spelt anew
        self.add(new, node)

    def chmod(self, path, mode):
        node = self.find(path)
        node.mode = stat.S_IFMT(node.mode) | (mode & 0o7777)

    def chown(self, path, uid, gid):
        pass

    def utimens(self, path, times=None):
        self.find(path).times = times[1] if times else time.time()

    def fsync(self, path, datasync, fh):
        pass

    def flush(self, path, fh):
        pass

    def statfs(self, path):
        return {"f_bsize": 4096, "f_frsize": 4096, "f_blocks": 1 << 20, "f_bfree": 1 << 19,
                "f_bavail": 1 << 19, "f_files": 1 << 16, "f_ffree": 1 << 15, "f_namemax": 255}


if __name__ == "__main__":
    warnings.simplefilter("ignore", DeprecationWarning)  # times as seconds are enough here
    fuse.FUSE(FoldingFs("--one-inode" in sys.argv[2:]), sys.argv[1], foreground=True,
              nothreads=True, use_ino=True, hard_remove=True, entry_timeout=0,
              attr_timeout=0, negative_timeout=0, fsname="foldfs")
