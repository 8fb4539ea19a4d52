#!/bin/sh
# The system calls a forwarder makes before its target's exec, under qemu-user, for the
# x86-64 and the aarch64 build (the same emulator, so that neither is counted by another
# tool): a forwarder to a script, a chain of 2 to it, a chain of 39 to it. The goal: the
# aarch64 build makes no more than the x86-64 one (one more at most).
# Usage: bench/fwdlet_syscalls.sh X86_64_BUILD_DIR AARCH64_BUILD_DIR
#
# Measured (qemu 7.2, Linux 7.3), calls before the exec of the chain's end:
#   start                 x86-64   aarch64
#   one forwarder         15       15
#   chain of 2            28       28
#   chain of 39           176      213
# (before the aarch64 build had the early start: 38 against 12 for one forwarder.) qemu
# 7.2 has no execveat, so the kernel's check of a start fails there (ENOSYS) and every
# chain goes hop by hop, on both builds alike. The chain of 39 costs aarch64 one read
# more for each forwarder: its data area lies at 64 KiB (the largest page size there),
# where x86-64 reads a forwarder's front and area at once.
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '#!/bin/sh\ntrue\n' > "$work/tool"
chmod 755 "$work/tool"

# count BUILD EMULATOR: the calls of each start before its exec of the tool.
count() {
    dir=$work/$2
    mkdir "$dir"
    "$2" "$1/fwdlet" -s "$work/tool" "$dir/c39"
    i=39
    while [ $i -gt 1 ]; do
        "$2" "$1/fwdlet" -s "$dir/c$i" "$dir/c$((i - 1))"
        i=$((i - 1))
    done
    for start in c39 c38 c1; do
        "$2" -strace "$dir/$start" 2> "$dir/trace" > /dev/null || true
        printf ' %s' "$(sed -n '/execve("[^"]*tool"/q;p' "$dir/trace" | grep -c '^[0-9]* [a-z_0-9]*(')"
    done
}
echo "start: one forwarder, chain of 2, chain of 39"
echo "x86-64: $(count "$1" qemu-x86_64)"
echo "aarch64:$(count "$2" qemu-aarch64)"
