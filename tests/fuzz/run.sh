#!/bin/sh
# Runs every fuzz target for SECONDS (30 by default) from a scratch copy of its seed
# corpus; the first finding stops with its reproducer kept in the scratch directory.
# The scratch directory is BUILD_DIR/fuzz-run, the targets' temporary directory within it:
# what a run leaves, a finding or a killed run, the next run removes.
# Usage: tests/fuzz/run.sh BUILD_DIR [SECONDS]
set -eu
build=$(cd "$1" && pwd)
seconds=${2:-30}
here=$(cd "$(dirname "$0")" && pwd)
work=$build/fuzz-run
rm -rf "$work"
mkdir -p "$work/tmp"
export TMPDIR="$work/tmp"
for target in data_area_fuzz relative_path_fuzz command_line_fuzz profile_fuzz fold_fuzz \
        full_name_fuzz url_fuzz; do
    mkdir -p "$work/$target"
    cp "$here/corpus/$target"/* "$work/$target/"
    echo "== $target ($seconds s)"
    if ! (cd "$work" && "$build/tests/fuzz/$target" -max_total_time="$seconds" \
            -print_final_stats=1 "$work/$target" > "$work/$target.log" 2>&1); then
        tail -n 40 "$work/$target.log"
        echo "$target: finding kept in $work"
        exit 1
    fi
    grep -E '^(Done|stat::number_of_executed_units)' "$work/$target.log" || true
done
left=$(ls -A "$work/tmp")
if [ -n "$left" ]; then
    echo "the fuzz targets left in their temporary directory: $left"
    exit 1
fi
rm -rf "$work"
