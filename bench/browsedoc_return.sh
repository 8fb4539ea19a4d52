#!/bin/sh
# How long browsedoc takes to return, against a floor that does only what it must
# (browsedoc_floor.cpp) and against xdg-open opening the same file through BROWSER set to
# the same browser, alternating: first a browser that exits at once (each opener's own
# cost), then one that runs for a second (browsedoc doesn't wait).
# Usage: bench/browsedoc_return.sh BUILD_DIR [ROUNDS]
set -eu
build=$1
rounds=${2:-200}
echo "processor: $(sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | head -n 1)"
openers="floor=$build/bench/browsedoc_floor PAGE browsedoc=$build/browsedoc PAGE"
if xdg_open=$(command -v xdg-open); then
    openers="$openers xdg-open=$xdg_open PAGE"
else
    echo "xdg-open is not installed (Debian: xdg-utils): compared with the floor only"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo '<html><body>bench</body></html>' > "$work/page.html"
printf '#!/bin/sh\nexit 0\n' > "$work/quick"
printf '#!/bin/sh\nsleep 1\n' > "$work/slow"
chmod 755 "$work/quick" "$work/slow"

for browser in quick slow; do
    printf '[WPURLDEFAULTSETTINGS]\nDefaultBrowserExe=%s\n' "$work/$browser" > "$work/user.ini"
    echo "browser: $browser (goal: browsedoc at most 1.15x the floor)"
    # shellcheck disable=SC2046 # one word per opener
    set -- $(echo "$openers" | sed "s|PAGE|$work/page.html|g")
    # launch_timer splits each opener at blanks: its words stay as they are here. With the
    # quick browser, the floor and browsedoc alternate on their own, so that xdg-open, some
    # ten milliseconds of other programs each time, does not stand between them and evict
    # what they share; it is timed in a run of its own.
    if [ $browser = quick ]; then
        USER_INI="$work/user.ini" BROWSER="$work/$browser" "$build/bench/launch_timer" \
            "$rounds" "$1 $2" "$3 $4"
        if [ -n "${5:-}" ]; then
            USER_INI="$work/user.ini" BROWSER="$work/$browser" "$build/bench/launch_timer" \
                $((rounds / 10 + 1)) "$1 $2" "$5 $6"
        fi
    else
        USER_INI="$work/user.ini" BROWSER="$work/$browser" "$build/bench/launch_timer" 5 \
            "$1 $2" "$3 $4" ${5:+"$5 $6"}
    fi
done
