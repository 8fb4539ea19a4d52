#!/bin/sh
# How much a forwarder adds to a program's start: true run directly; through the floor (a
# program without the C library that does only what every forwarder must: reads its own
# name, opens its directory, takes the target's path from there and execs it by its full
# name); through a forwarder; through chains of 2 and 39 forwarders (the first starts the
# chain's end itself); through a chain of 39 forwarders that carry the set-group-id bit
# of the caller's own group (each starts the next, hop by hop); through a forwarder and
# the floor 3,000 bytes deep, and true itself there; through a #!/bin/sh exec wrapper and
# through a symbolic link; in an order shuffled each round. Prints each against the
# direct start with its page faults, the forwarders against the floor, and the goals'
# ratios, with the processor.
# Usage: bench/fwdlet_launch.sh BUILD_DIR [ROUNDS]
#
# Measured in one run each (1000 rounds; no security module active; medians; page faults
# of the whole run, the target's included), on two processors, both virtual machines:
#   figure                            family 26 model 2      family 25 model 1 (Zen 3)  goal
#   forwarder against the floor       1.033-1.034x           1.022-1.036x (before)      1.04x
#     page faults: forwarder, floor   56, 55                 56, 54
#   chain of 2 / one forwarder        1.086-1.093x           -                          1.15x
#   chain of 39 (the direct start)    2.66-2.68x             -                          3.5x
#   set-gid chain of 39 (hop by hop)  9.13-9.16x             11.8-12.1x (before)        12x
#   forwarder 3,000 bytes deep        1.058-1.066x           1.085-1.105x (before)      1.05x
#   floor 3,000 bytes deep            1.054-1.068x           1.081-1.097x
#   true 3,000 bytes deep             1.037-1.052x           1.054-1.063x
#   two deep starts (the bound)       1.062-1.087x           1.094x
# (one forwarder: 0.62 ms, true: 0.52 ms.) The chain figures are the kernel's check of
# each forwarder in between (execveat with AT_EXECVE_CHECK, about 25 us) and each step's
# open, which the kernel makes only where it finds a regular file (openat2 with
# OPENAT2_REGULAR, Linux 7.2: an open and a status). Where the kernel lacks that, a step
# opens a handle that stands for the file and then reads through its /proc/self/fd
# name, about 13 us more a step here, and one forwarder is about 1.05x the floor.
# family 25's figures are from before those.
# The depth goal lies below its floor: a forwarder 3,000 bytes deep pays the deep name in
# its own start, in the walk to its directory that the check of its name makes, and in
# its target's start by full name (each a walk of the name and a copy of it), where true
# there pays it once. "two deep starts" is what the caller's start and the target's by
# its full name cost without anything else: one forwarder plus twice what true pays
# there. On family 25 a hop by hop step costs an open, a status and one read, and a page
# fault costs about three system calls, so the walk keeps its pages few.
set -eu
build=$1
rounds=${2:-500}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
true_program=$(command -v true)
case $true_program in /*) ;; *) true_program=/bin/true ;; esac

# The tree the floor expects: its target is ../bin/true from its own directory.
mkdir "$work/bin" "$work/fw"
cp "$true_program" "$work/bin/true"
"$build/fwdlet" -s "$work/bin/true" "$work/fw/true"
"$build/fwdlet" -s "$work/fw/true" "$work/fw/chain"
# Chains of 39: c1 -> c2 -> ... -> c39 -> true, plainly and with the set-group-id bit.
mkdir "$work/c" "$work/g"
i=39
"$build/fwdlet" -s "$work/bin/true" "$work/c/c$i"
"$build/fwdlet" -s "$work/bin/true" "$work/g/g$i"
while [ $i -gt 1 ]; do
    "$build/fwdlet" -s "$work/c/c$i" "$work/c/c$((i - 1))"
    "$build/fwdlet" -s "$work/g/g$i" "$work/g/g$((i - 1))"
    i=$((i - 1))
done
chgrp "$(id -g)" "$work"/g/g*
chmod g+s "$work"/g/g*
# A tree 3,000 bytes deep: 30 directories of 99 bytes and their separators.
deep=$work
component=$(printf '%099d' 0)
i=0
while [ $i -lt 30 ]; do deep=$deep/$component; i=$((i + 1)); done
mkdir -p "$deep/bin" "$deep/fw"
cp "$true_program" "$deep/bin/true"
"$build/fwdlet" -s "$deep/bin/true" "$deep/fw/true"
printf '#!/bin/sh\nexec %s "$@"\n' "$work/bin/true" > "$work/wrapper"
chmod 755 "$work/wrapper"
ln -s "$work/bin/true" "$work/symlink"
set -- direct="$work/bin/true"
if [ -x "$build/bench/forward_floor" ]; then
    cp "$build/bench/forward_floor" "$work/fw/floor"
    cp "$build/bench/forward_floor" "$deep/fw/floor"
    set -- "$@" floor="$work/fw/floor" "deep floor=$deep/fw/floor"
fi
set -- "$@" forwarder="$work/fw/true" "chain of two=$work/fw/chain" \
    "chain of 39=$work/c/c1" "set-gid chain of 39=$work/g/g1" \
    "deep forwarder=$deep/fw/true" "deep true=$deep/bin/true" \
    "shell wrapper=$work/wrapper" symlink="$work/symlink"

echo "processor: $(sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | head -n 1)," \
     "family $(sed -n 's/^cpu family[^:]*: //p' /proc/cpuinfo | head -n 1)" \
     "model $(sed -n 's/^model[^:]*: //p' /proc/cpuinfo | sed -n '/^[0-9]*$/p' | head -n 1)"
echo "fwdlet file size: $(wc -c < "$build/fwdlet") bytes"
"$build/bench/launch_timer" "$rounds" "$@" | tee "$work/times"
# label words, median ms, ratio, faults: the forwarders against the floor, and the goals.
awk 'NR > 1 { label = $1; for (i = 2; i < NF - 2; ++i) label = label " " $i; ms[label] = $(NF - 2); faults[label] = $NF }
     END {
       one = ms["forwarder"]
       if (ms["floor"] > 0)
         printf "against the floor: forwarder %.3fx (goal 1.04x), chain of two %.3fx; page faults: forwarder %d, floor %d\n", one / ms["floor"], ms["chain of two"] / ms["floor"], faults["forwarder"], faults["floor"]
       printf "chain of 2: %.3fx one forwarder (goal 1.15x)\n", ms["chain of two"] / one
       printf "chain of 39: %.3fx one forwarder (goal 3.5x)\n", ms["chain of 39"] / one
       printf "set-gid chain of 39, hop by hop: %.3fx one forwarder (goal 12x)\n", ms["set-gid chain of 39"] / one
       printf "forwarder 3,000 bytes deep: %.3fx a shallow one (goal 1.05x); true there: %.3fx\n", ms["deep forwarder"] / one, ms["deep true"] / ms["direct"]
       if (ms["floor"] > 0)
         printf "floor 3,000 bytes deep: %.3fx the floor (the depth ratio'"'"'s floor)\n", ms["deep floor"] / ms["floor"]
       printf "two deep starts, the caller'"'"'s and the target'"'"'s by full name: %.3fx one forwarder (the bound of the depth ratio)\n", (one + 2 * (ms["deep true"] - ms["direct"])) / one
     }' "$work/times"

# Peak memory of a forwarder on its own: its target is missing, so nothing else runs.
"$build/fwdlet" -s "$work/no-such-target" "$work/alone"
echo "peak RSS of a forwarder run: $("$build/bench/peak_rss" "$work/alone" 2>/dev/null) KiB" \
     "(file size $(($(wc -c < "$build/fwdlet") / 1024)) KiB; goal: file size + 2048 KiB)"
