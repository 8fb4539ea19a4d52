#!/bin/sh
# How much a forwarder adds to a program's start: /bin/true run directly, through a
# forwarder, through a #!/bin/sh exec wrapper and through a symbolic link, alternating.
# Usage: bench/fwdlet_launch.sh BUILD_DIR [ROUNDS]
set -eu
build=$1
rounds=${2:-500}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
true_program=$(command -v true)
case $true_program in /*) ;; *) true_program=/bin/true ;; esac

"$build/fwdlet" -s "$true_program" "$work/forwarder"
printf '#!/bin/sh\nexec %s "$@"\n' "$true_program" > "$work/wrapper"
chmod 755 "$work/wrapper"
ln -s "$true_program" "$work/symlink"

echo "fwdlet file size: $(wc -c < "$build/fwdlet") bytes"
"$build/bench/launch_timer" "$rounds" direct="$true_program" forwarder="$work/forwarder" \
    "shell wrapper=$work/wrapper" symlink="$work/symlink"

# Peak memory of a forwarder on its own: its target is missing, so nothing else runs.
"$build/fwdlet" -s "$work/no-such-target" "$work/alone"
echo "peak RSS of a forwarder run: $("$build/bench/peak_rss" "$work/alone" 2>/dev/null) KiB" \
     "(file size $(($(wc -c < "$build/fwdlet") / 1024)) KiB; goal: file size + 2048 KiB)"
