#!/bin/sh
# How long browsedoc takes to return, against xdg-open opening the same file through
# BROWSER set to the same browser, alternating in one run: first a browser that exits at
# once (each opener's own cost), then one that runs for a second (browsedoc doesn't wait).
# Usage: bench/browsedoc_return.sh BUILD_DIR [ROUNDS]
set -eu
build=$1
rounds=${2:-50}
xdg_open=$(command -v xdg-open) || { echo "xdg-open is not installed (Debian: xdg-utils)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo '<html><body>bench</body></html>' > "$work/page.html"
printf '#!/bin/sh\nexit 0\n' > "$work/quick"
printf '#!/bin/sh\nsleep 1\n' > "$work/slow"
chmod 755 "$work/quick" "$work/slow"

for browser in quick slow; do
    printf '[WPURLDEFAULTSETTINGS]\nDefaultBrowserExe=%s\n' "$work/$browser" > "$work/user.ini"
    [ $browser = quick ] && n=$rounds || n=5
    echo "browser: $browser"
    USER_INI="$work/user.ini" BROWSER="$work/$browser" "$build/bench/launch_timer" "$n" \
        "xdg-open=$xdg_open $work/page.html" "browsedoc=$build/browsedoc $work/page.html"
done
