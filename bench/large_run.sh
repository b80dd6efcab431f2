#!/bin/sh
# One run of the program on a large population for `make bench-large` (mk/mapping.mk): the wall time of each stage,
# read off the time stamps of the progress messages, and the peak resident memory. With the 2D
# scan it also counts the cells the scan tested (non-zero F in "_plot_epistasis") and compares its
# rate with the arithmetic floor of those cells: 8 E (T + 1) n flops a cell, four epistasis
# columns in each of the E environments against the T + 1 responses of n observations.
#
# usage: large_run.sh program map data truth directory setting-line...
set -eu
program=$1 map=$2 data=$3 truth=$4 dir=$5
shift 5
rm -rf "$dir" && mkdir -p "$dir"
printf '%s\n' "$@" > "$dir/brenvolant.conf"
printf '%s\n' "$map" "$data" result.txt '' > "$dir/answers.txt"
cd "$dir"
start=$(date +%s.%N)
{ /usr/bin/time -f '%M' -o peak_kb "$program" < answers.txt; echo "exit status $?"; } |
    while IFS= read -r line; do echo "$(date +%s.%N) $line"; done > stamped.txt
end=$(date +%s.%N)
grep -q 'Computation complete, have fun!' stamped.txt ||
    { cat stamped.txt; echo "bench-large: the run did not complete"; exit 1; }

permutations=$(awk '$1 == "_Permutation_times" { print $2 }' brenvolant.conf)
observations=$(awk '$1 == "_ObservedValues" { print $2 }' "$truth")
environments=$(awk '$1 == "_Environments" { print NF - 1 }' "$truth")
# Non-zero F values of the 2D grid: the rows after the four lists of "_plot_epistasis".
cells=$(awk '/^_plot_epistasis$/ { grid = 1; lists = 0; next }
             grid && /^_(interval|distance)_[ij] $/ { lists++; getline; next }
             grid && lists == 4 && /;$/ { for (i = 1; i < NF; i++) if ($i + 0 != 0) n++; next }
             grid && lists == 4 { grid = 0 }
             END { print n + 0 }' result.txt)

awk -v start="$start" -v end="$end" -v peak="$(cat peak_kb)" -v cells="$cells" \
    -v T="${permutations:-0}" -v n="${observations:-0}" -v E="${environments:-1}" '
    /Marker interval selection \.\.\./           { s0 = $1 }
    /Marker interval selection complete!/        { s1 = $1 }
    /1D genome scan for single-locus/            { q0 = $1 }
    /1D genome scan complete!/                   { q1 = $1 }
    /Marker interval interaction analysis\.\.\./ { p0 = $1 }
    /Marker interval interaction analysis comp/  { p1 = $1 }
    /Partial 2D genome scan for epistasis/       { d0 = $1 }
    /Partial 2D genome scan complete!/           { d1 = $1 }
    /Now perform genetic effect estimation/      { e0 = $1 }
    /Computation complete, have fun!/            { e1 = $1 }
    END {
        printf "loading     %8.2f s\n", s0 - start;
        printf "selection   %8.2f s\n", s1 - s0;
        printf "1D scan     %8.2f s\n", q1 - q0;
        if (p0) printf "pair passes %8.2f s\n", p1 - p0;
        if (d0) {
            printf "2D scan     %8.2f s  (with the search among QTLs and the clean-up)\n", d1 - d0;
            flops = cells * 8 * E * (T + 1) * n;
            printf "2D cells    %8d  (%.1f GFLOP at the floor", cells, flops / 1e9;
            if (d1 > d0) printf ", %.1f GFLOP/s", flops / 1e9 / (d1 - d0);
            printf ")\n";
        }
        printf "estimation  %8.2f s\n", e1 - e0;
        printf "whole run   %8.2f s\n", end - start;
        printf "peak memory %8.1f MiB\n", peak / 1024;
    }' stamped.txt
