#!/bin/sh
# How often a design without QTLs reports one: the share of replicates with a false positive
# should lie near the settings' _SL_QTL (0.05 here, a genome-wide level). A benchmark, not a
# test: it prints figures for people to read. Usage: power/false_positive_rate.sh [REPLICATES]
# [THREADS] [BUILD]; defaults 500 replicates, every core, ./build (built first by make).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
replicates=${1:-500}
threads=${2:-0}
build=${3:-$here/build}
[ "$build" = "$here/build" ] && make -C "$here" build > /dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The bundled example's design (3 chromosomes of 7 markers, 9 seeds per mother), no QTL.
grep -v -e '^_QTL' -e '^_Epistasis' "$here/examples/example.sim" > "$work/null.sim"
sed -e 's/^_Permutation_times .*/_Permutation_times 1000/' -e 's/^_SL_QTL .*/_SL_QTL 0.05/' \
    -e 's/^_map_epistasis .*/_map_epistasis 0/' -e 's/^_Gibbs_sample_size .*/_Gibbs_sample_size 2000/' \
    "$here/examples/brenvolant.conf" > "$work/analysis.conf"

thread_option=
[ "$threads" -gt 0 ] && thread_option="--threads $threads"
start=$(date +%s.%N)
# shellcheck disable=SC2086
"$build/power/brenvolant-power" "$work/null.sim" "$work/analysis.conf" \
    --replicates "$replicates" --vary _Mothers=20,60,150 $thread_option --out "$work/out" > /dev/null
end=$(date +%s.%N)

echo "false positives of a design without QTLs, _SL_QTL 0.05, 1000 permutations"
awk -F '\t' 'NR > 1 && $3 == "all" {
    printf "_Mothers %-5s replicates %-5s with a false positive %.4f +- %.4f   per replicate %.4f\n",
        $2, $7, $23, $24, $21 }' "$work/out/summary.tsv"
awk -F '\t' 'NR > 1 { printf "_Mothers %-5s median analysis %.3f s\n", $2, $4 }' \
    "$work/out/timing.tsv"
echo "study wall time $(echo "$end - $start" | bc) s"
