#!/bin/bash
# The table of `make bench-large`: the whole analysis of each large population on one thread and
# on all threads (the pair passes and the 2D scan of the epistasis variant in their own columns), with the wall time of each stage (read off the time stamps of the progress
# messages), the whole run and the peak resident memory.
#
#   bench/large.sh PROGRAM WORK_DIR NAME=DATA_DIR[:EPISTASIS] ...
#
# Each DATA_DIR holds map.txt and data.txt; EPISTASIS (0 or 1, default 0) is its _map_epistasis.
# Every run also leaves its result file; the script fails when the two runs of a population do not
# give the same result file byte for byte.
set -u
program=$(realpath "$1")
work_root=$2
shift 2
all=$(nproc)

stage_table() {  # stamped output -> the stage seconds, then the whole run
    awk -v start="$1" -v end="$2" '
        /Marker interval selection \.\.\./                 { s0 = $1 }
        /Marker interval selection complete!/              { s1 = $1 }
        /1D genome scan for/                               { q0 = $1 }
        /1D genome scan complete!/                         { q1 = $1 }
        /Marker interval interaction analysis\.\.\./       { p0 = $1 }
        /Marker interval interaction analysis comp/        { p1 = $1 }
        /Partial 2D genome scan for epistasis/             { d0 = $1 }
        /Partial 2D genome scan complete!/                 { d1 = $1 }
        /Now perform genetic effect estimation/            { e0 = $1 }
        /Computation complete, have fun!/                  { e1 = $1 }
        END {
            pairs = p0 ? sprintf("%9.2f", p1 - p0) : sprintf("%9s", "-")
            grid = d0 ? sprintf("%9.2f", d1 - d0) : sprintf("%9s", "-")
            printf "%9.2f %9.2f %9.2f %s %s %10.2f %9.2f", s0 - start, s1 - s0, q1 - q0, pairs,
                   grid, e1 - e0, end - start
        }' stamped.txt
}

printf '%-14s %8s %9s %9s %9s %9s %9s %10s %9s %10s\n' population threads loading selection \
    "1D scan" pairs "2D scan" estimation whole "peak MiB"
status=0
for entry in "$@"; do
    name=${entry%%=*}
    rest=${entry#*=}
    data=${rest%%:*}
    epistasis=0
    [ "$rest" != "$data" ] && epistasis=${rest#*:}
    if [ ! -f "$data/map.txt" ] || [ ! -f "$data/data.txt" ]; then
        echo "bench-large: $data/map.txt and $data/data.txt are missing" >&2
        exit 1
    fi
    for threads in 1 "$all"; do
        work=$work_root/$name-$threads
        rm -rf "$work" && mkdir -p "$work"
        printf '%s\n' "_map_epistasis $epistasis" '_2D_scan 1' '_Permutation_times 1000' \
            '_Gibbs_sample_size 20000' > "$work/brenvolant.conf"
        printf '%s\n' "$(realpath "$data/map.txt")" "$(realpath "$data/data.txt")" result.txt '' \
            > "$work/answers.txt"
        (
            cd "$work" || exit 1
            start=$(date +%s.%N)
            { /usr/bin/time -f '%M' -o peak_kb "$program" --threads "$threads" < answers.txt
              echo "exit status $?"; } |
                while IFS= read -r line; do echo "$(date +%s.%N) $line"; done > stamped.txt
            end=$(date +%s.%N)
            if ! grep -q 'Computation complete, have fun!' stamped.txt; then
                cat stamped.txt >&2
                echo "bench-large: the run of $name on $threads threads did not complete" >&2
                exit 1
            fi
            printf '%-14s %8s %s %10.1f\n' "$name" "$threads" "$(stage_table "$start" "$end")" \
                "$(awk '{ print $1 / 1024 }' peak_kb)"
        ) || exit 1
    done
    if ! cmp -s "$work_root/$name-1/result.txt" "$work_root/$name-$all/result.txt"; then
        echo "bench-large: $name gives another result file on $all threads than on one" >&2
        status=1
    fi
done
echo "bench-large: result files in $work_root/<population>-<threads>/result.txt"
exit $status
