#!/bin/sh
# Builds the Debian package, checks it as a distribution would (lintian: no error
# without an override; the manual pages; the architecture of the programs it holds),
# unpacks it into a scratch root and runs each program from there once: usage, a
# forwarder, a page into a file, a document into a recorder.
# Usage: tests/package_check.sh BUILD_DIR
set -eu
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work/out" > "$work/cpack.log") || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/out/*.deb)
echo "package: $(basename "$deb")"
dpkg-deb --info "$deb" | sed -n 's/^ *\(Package\|Version\|Architecture\|Built-Using\|Depends\|Recommends\|Suggests\):/  &/p'
dpkg-deb -x "$deb" "$work/root"
bin=$work/root/usr/bin
fail() { echo "package check failed: $*"; exit 1; }
for f in fwdlet pagerwrap more.com browsedoc; do test -x "$bin/$f" || fail "missing $f"; done
doc=$work/root/usr/share/doc/os2tools
for f in copyright changelog.gz; do test -f "$doc/$f" || fail "missing $f"; done
for m in fwdlet pagerwrap more.com browsedoc; do
    page=$work/root/usr/share/man/man1/$m.1.gz
    test -f "$page" || fail "missing $m.1.gz"
    if command -v mandoc > /dev/null; then
        mandoc -T lint -W warning "$page" || fail "manual page $m.1"
    fi
done

# The package's architecture is its programs'.
machine=$(LC_ALL=C readelf -h "$bin/fwdlet" | sed -n 's/^ *Machine: *//p')
case $machine in
    *X86-64*) arch=amd64 ;;
    *AArch64*) arch=arm64 ;;
    *80386*) arch=i386 ;;
    *) arch="unknown ($machine)" ;;
esac
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "architecture $(dpkg-deb -f "$deb" Architecture), programs for $arch"
dpkg-deb -f "$deb" Built-Using | grep -q 'glibc\|cross-toolchain-base' || fail "no Built-Using for the C library"

# lintian: every error is a fault, unless an override in the package gives its reason.
if command -v lintian > /dev/null; then
    status=0
    # lintian leaves files of its own in its TMPDIR: one inside the scratch, removed with it.
    mkdir "$work/lintian-tmp"
    TMPDIR=$work/lintian-tmp lintian --fail-on error --tag-display-limit 0 -I "$deb" \
        > "$work/lintian" 2>&1 || status=$?
    grep -v 'running with root privileges' "$work/lintian" || true
    [ $status -eq 0 ] || fail "lintian reports errors"
elif [ -n "${CI:-}" ]; then
    fail "no lintian here"
else
    echo "lintian not installed: not run"
fi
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
