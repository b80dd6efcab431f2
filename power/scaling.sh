#!/bin/sh
# How the power study scales: 200 replicates of a 400-seed design (the bundled example's map,
# 50 mothers of 8 seeds, its two QTLs with main effects; single-locus analysis with 1000
# permutations and 20000 Gibbs samples) on THREADS threads, against the median time of one
# analysis on one thread times 200 / THREADS. A benchmark, not a test. Usage:
# power/scaling.sh [THREADS] [REPLICATES] [BUILD]; defaults 8, 200, ./build (built first).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
threads=${1:-8}
replicates=${2:-200}
build=${3:-$here/build}
[ "$build" = "$here/build" ] && make -C "$here" build > /dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

grep -v -E -e '^_QTL +[0-9]+ +[0-9.]+ +0 +0 +0 +0 *$' -e '^_Epistasis' "$here/examples/example.sim" |
    sed -e 's/^_Mothers .*/_Mothers 50/' -e 's/^_SeedsPerMother .*/_SeedsPerMother 8/' \
    > "$work/design.sim"
sed -e 's/^_map_epistasis .*/_map_epistasis 0/' -e 's/^_Permutation_times .*/_Permutation_times 1000/' \
    -e 's/^_Gibbs_sample_size .*/_Gibbs_sample_size 20000/' \
    "$here/examples/brenvolant.conf" > "$work/analysis.conf"
power="$build/power/brenvolant-power"

"$power" "$work/design.sim" "$work/analysis.conf" --replicates 8 --threads 1 --out "$work/one" \
    > /dev/null
one=$(awk -F '\t' 'NR == 2 { print $4 }' "$work/one/timing.tsv")
start=$(date +%s.%N)
"$power" "$work/design.sim" "$work/analysis.conf" --replicates "$replicates" --threads "$threads" \
    --out "$work/many" > /dev/null
end=$(date +%s.%N)
awk -v one="$one" -v start="$start" -v end="$end" -v r="$replicates" -v t="$threads" 'BEGIN {
    wall = end - start; ideal = one * r / t
    printf "one analysis (median of 8, 1 thread): %.3f s\n", one
    printf "%d replicates on %d threads: %.2f s; one analysis x %d / %d = %.2f s; ratio %.2f\n",
        r, t, wall, r, t, ideal, wall / ideal }'
