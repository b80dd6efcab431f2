#!/bin/sh
# Remakes the golden inputs and result file from population.sim and brenvolant.conf with the
# programs of a build directory (default: build). Read `git diff` of result.txt before committing.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../../build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$here"
"$build/sim/brenvolant-sim" population.sim "$work" > /dev/null
cp "$work/map.txt" "$work/data.txt" "$work/truth.txt" "$here/"
cp "$here/brenvolant.conf" "$work/"
cd "$work"
printf 'map.txt\ndata.txt\nresult.txt\n\n' | "$build/brenvolant" > console.txt || {
    cat console.txt
    exit 1
}
cp "$work/result.txt" "$here/result.txt"
echo "wrote $here/map.txt, data.txt, truth.txt and result.txt"
