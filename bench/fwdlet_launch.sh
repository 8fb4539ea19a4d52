#!/bin/sh
# How much a forwarder adds to a program's start: true run directly; through the floor (a
# program without the C library that only reads its own name, walks the path and execs:
# the least a forwarder must do); through a forwarder; through a chain of two forwarders;
# through a #!/bin/sh exec wrapper and through a symbolic link, alternating. Prints each
# against the direct start and the forwarders against the floor.
# Usage: bench/fwdlet_launch.sh BUILD_DIR [ROUNDS]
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
printf '#!/bin/sh\nexec %s "$@"\n' "$work/bin/true" > "$work/wrapper"
chmod 755 "$work/wrapper"
ln -s "$work/bin/true" "$work/symlink"
set -- direct="$work/bin/true"
if [ -x "$build/bench/forward_floor" ]; then
    cp "$build/bench/forward_floor" "$work/fw/floor"
    set -- "$@" floor="$work/fw/floor"
fi
set -- "$@" forwarder="$work/fw/true" "chain of two=$work/fw/chain" \
    "shell wrapper=$work/wrapper" symlink="$work/symlink"

echo "fwdlet file size: $(wc -c < "$build/fwdlet") bytes"
"$build/bench/launch_timer" "$rounds" "$@" | tee "$work/times"
# launch, median ms, ratio: the forwarders against the floor.
awk '$1 == "floor" { floor = $2 }
     $1 == "forwarder" { one = $2 }
     $1 == "chain" { two = $4 }
     END { if (floor > 0) printf "against the floor: forwarder %.3fx, chain of two %.3fx\n", one / floor, two / floor }' \
    "$work/times"

# Peak memory of a forwarder on its own: its target is missing, so nothing else runs.
"$build/fwdlet" -s "$work/no-such-target" "$work/alone"
echo "peak RSS of a forwarder run: $("$build/bench/peak_rss" "$work/alone" 2>/dev/null) KiB" \
     "(file size $(($(wc -c < "$build/fwdlet") / 1024)) KiB; goal: file size + 2048 KiB)"
