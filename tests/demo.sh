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

echo
printf 'first line\r\nsecond line\r\n' > page.txt
echo "\$ pagerwrap page.txt > copy.txt      # into a file: copied byte for byte, no pager"
"$bin/pagerwrap" page.txt > copy.txt
cmp -s page.txt copy.txt && echo "  (copy.txt is identical to page.txt)"

echo
cat > show-browser <<'SCRIPT'
#!/bin/sh
echo "browser started in $(pwd) with: $*" > "$BROWSER_LOG"
SCRIPT
chmod 755 show-browser
mkdir -p www
printf '[WPURLDEFAULTSETTINGS]\nDefaultBrowserExe=%s\nDefaultParameters=--new-window\nDefaultWorkingDir=%s\n' \
    "$work/show-browser" "$work/www" > user.ini
echo '<html><body>hello</body></html>' > 'my page.html'
echo "\$ USER_INI=user.ini browsedoc 'my page.html'"
BROWSER_LOG=$work/browser.log USER_INI=$work/user.ini "$bin/browsedoc" 'my page.html'
for i in 1 2 3 4 5 6 7 8 9 10; do [ -s browser.log ] && break; sleep 0.1; done
cat browser.log
