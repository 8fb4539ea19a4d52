#!/bin/sh
# Demonstration: a forwarder and a copy made by fwdlet, the tree moved, the forwarder run.
set -eu
bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/apps/greet" "$work/tree/bin" "$work/tree/copies"
cat > "$work/tree/apps/greet/greet" <<'SCRIPT'
#!/bin/sh
echo "greet ran with $# arguments:"
for a in "$@"; do echo "  [$a]"; done
exit 3
SCRIPT
chmod 755 "$work/tree/apps/greet/greet"

cd "$work"
echo "\$ fwdlet -s tree/apps/greet/greet tree/bin/greet      # a forwarder"
"$bin/fwdlet" -s tree/apps/greet/greet tree/bin/greet
echo "\$ fwdlet tree/apps/greet/greet tree/copies/greet      # another directory: a copy"
"$bin/fwdlet" tree/apps/greet/greet tree/copies/greet
cmp -s tree/apps/greet/greet tree/copies/greet && echo "  (the copy is identical to its source)"
echo "\$ mv tree moved"
mv tree moved
echo "\$ moved/bin/greet one 'two words'"
status=0
moved/bin/greet one 'two words' || status=$?
echo "exit status: $status"
