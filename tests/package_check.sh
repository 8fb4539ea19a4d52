#!/bin/sh
# Builds the Debian package, unpacks it into a scratch root and runs each program from
# there once: usage, a forwarder, a page into a file, a document into a recorder.
# Usage: tests/package_check.sh BUILD_DIR
set -eu
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work/out" > "$work/cpack.log") || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/out/*.deb)
echo "package: $(basename "$deb")"
dpkg-deb --info "$deb" | sed -n 's/^ *\(Package\|Version\|Architecture\|Depends\|Recommends\):/  &/p'
dpkg-deb -x "$deb" "$work/root"
bin=$work/root/usr/bin
for f in fwdlet pagerwrap more.com browsedoc; do test -x "$bin/$f" || { echo "missing $f"; exit 1; }; done
for m in fwdlet pagerwrap browsedoc; do test -f "$work/root/usr/share/man/man1/$m.1" || { echo "missing $m.1"; exit 1; }; done

fail() { echo "package check failed: $*"; exit 1; }
# usage
status=0; "$bin/fwdlet" > /dev/null 2> "$work/err" || status=$?
[ $status -eq 127 ] && grep -q '^usage: fwdlet' "$work/err" || fail "fwdlet usage"
# a forwarder, made and run from the package
printf '#!/bin/sh\nexit 7\n' > "$work/target" && chmod 755 "$work/target"
"$bin/fwdlet" "$work/target" "$work/link" || fail "fwdlet link"
status=0; "$work/link" || status=$?
[ $status -eq 7 ] || fail "forwarder status $status"
# a page into a file
printf 'a\r\nb\n' > "$work/page"
"$bin/pagerwrap" "$work/page" > "$work/paged" && cmp -s "$work/page" "$work/paged" || fail "pagerwrap into a file"
# through the packaged more.com, found beside pagerwrap
PATH=/usr/bin:/bin "$bin/pagerwrap" "$work/page" | cmp -s "$work/page" - || fail "pagerwrap through more.com"
# a document into a recorder
printf '#!/bin/sh\necho "$@" > "%s/opened"\n' "$work" > "$work/browser" && chmod 755 "$work/browser"
printf '[WPURLDEFAULTSETTINGS]\nDefaultBrowserExe=%s\n' "$work/browser" > "$work/user.ini"
echo '<html></html>' > "$work/doc.html"
USER_INI=$work/user.ini "$bin/browsedoc" "$work/doc.html" || fail "browsedoc"
for i in 1 2 3 4 5 6 7 8 9 10; do [ -s "$work/opened" ] && break; sleep 0.2; done
[ "$(cat "$work/opened")" = "$work/doc.html" ] || fail "browsedoc opened '$(cat "$work/opened" 2>/dev/null)'"
echo "package check: all programs ran from the unpacked package"
