#!/bin/sh
# New disk a forwarder takes: on btrfs and xfs, which share extents between files (a
# forwarder is a clone of fwdlet with the area's page written), and on ext4, which does not
# (a whole copy). Each filesystem is a loop device of its own in a private mount namespace;
# fwdlet lies on it, and makes COUNT forwarders there; the free blocks before and after,
# with a sync, give the disk per forwarder, against the floor of one block (the page that
# differs from fwdlet) and the whole file. Needs root, util-linux, btrfs-progs, xfsprogs.
# On ext4 a forwarder costs the whole of fwdlet (768 KiB, x86-64 release build), and most
# of that is not fwdlet's own: a static program that does nothing is 674,504 bytes with
# this C library (its start, stdio, locale and the processor-specific string functions
# every static program carries), about 110 KB is the programs' code and the C++ runtime
# they use. The runtime's demangler (48 KiB, needed only by its own terminate handler)
# is left out by the project's handler; what remains shrinks only with another C library.
# Usage: bench/fwdlet_disk.sh BUILD_DIR [COUNT]
set -eu
build=$(cd "$1" && pwd)
count=${2:-200}
if [ "${FWDLET_DISK_INSIDE:-}" != yes ]; then
    [ "$(id -u)" = 0 ] || { echo "fwdlet_disk: needs root for loop devices" >&2; exit 1; }
    FWDLET_DISK_INSIDE=yes exec unshare --mount --propagation private sh "$0" "$build" "$count"
fi
work=$(mktemp -d)
trap 'for m in "$work"/*/; do umount "$m" 2>/dev/null || true; done; rm -rf "$work"' EXIT
size=$(wc -c < "$build/fwdlet")
true_program=$(command -v true)
case $true_program in /*) ;; *) true_program=/bin/true ;; esac
echo "fwdlet file size: $size bytes; $count forwarders per filesystem"
echo "filesystem  KiB per forwarder  floor (one block)  ratio  whole file  seconds"
for fs in btrfs xfs ext4; do
    case $fs in
    btrfs) make="mkfs.btrfs -q" ;;
    xfs) make="mkfs.xfs -q -m reflink=1" ;;
    ext4) make="mkfs.ext4 -q" ;;
    esac
    if ! command -v "${make%% *}" > /dev/null; then
        echo "$fs: skipped (no ${make%% *})"
        continue
    fi
    truncate -s 1G "$work/$fs.img"
    $make "$work/$fs.img" > /dev/null
    mkdir "$work/$fs"
    if ! mount -o loop "$work/$fs.img" "$work/$fs"; then
        echo "$fs: skipped (can't mount a loop device here)"
        continue
    fi
    cp "$build/fwdlet" "$work/$fs/fwdlet"
    cp "$true_program" "$work/$fs/target"
    sync
    block=$(stat -f -c %S "$work/$fs")
    before=$(stat -f -c %f "$work/$fs")
    start=$(date +%s.%N)
    i=0
    while [ $i -lt "$count" ]; do
        i=$((i + 1))
        (cd "$work/$fs" && ./fwdlet -s target "f$i")
    done
    end=$(date +%s.%N)
    sync
    after=$(stat -f -c %f "$work/$fs")
    awk -v fs="$fs" -v used=$(((before - after) * block)) -v n="$count" -v block="$block" \
        -v size="$size" -v t0="$start" -v t1="$end" 'BEGIN {
            per = used / n
            printf "%-10s  %17.1f  %17.1f  %5.2fx  %8.0f KiB  %7.2f\n", fs, per / 1024,
                block / 1024, per / block, size / 1024, t1 - t0 }'
    umount "$work/$fs"
done
echo "goal: at most 16 KiB per forwarder on btrfs and xfs"
