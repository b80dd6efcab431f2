#!/bin/sh
# Remakes the golden inputs and result files from population.sim and brenvolant.conf, here and in
# epistasis/, with the programs of a build directory (default: build). Read `git diff` of the
# result files before committing.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../../build}" && pwd)
for case in "$here" "$here/epistasis"; do
    work=$(mktemp -d)
    cd "$case"
    "$build/sim/brenvolant-sim" population.sim "$work" > /dev/null
    cp "$work/map.txt" "$work/data.txt" "$work/truth.txt" "$case/"
    cp "$case/brenvolant.conf" "$work/"
    cd "$work"
    printf 'map.txt\ndata.txt\nresult.txt\n\n' | "$build/brenvolant" > console.txt || {
        cat console.txt
        rm -rf "$work"
        exit 1
    }
    cp "$work/result.txt" "$case/result.txt"
    rm -rf "$work"
    echo "wrote $case/map.txt, data.txt, truth.txt and result.txt"
done
