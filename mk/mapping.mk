# `make bench-large`: the whole analysis of each large simulated population (from `make
# large-data`) with the default permutation and Gibbs sample sizes: bench/data/ (one environment,
# 1500 seeds) and bench/data/environments/ (the same seeds in 3 environments x 2 replications).
# Prints, per population, the wall time of each stage, read off the time stamps of the progress
# messages, and the peak resident memory of the run. BENCH_LARGE_POPULATIONS picks some of them
# by name (single, environments).
BENCH_LARGE_DATA_DIR    ?= bench/data
BENCH_LARGE_DIR         ?= $(BUILD)/bench-large
BENCH_LARGE_POPULATIONS ?= single environments

.PHONY: bench-large

bench-large: build $(if $(wildcard mk/sim.mk),large-data)
	@for name in $(BENCH_LARGE_POPULATIONS); do \
	    case $$name in \
	        single) data=$(BENCH_LARGE_DATA_DIR) ;; \
	        environments) data=$(BENCH_LARGE_DATA_DIR)/environments ;; \
	        *) echo "bench-large: no population named $$name"; exit 1 ;; \
	    esac; \
	    test -f $$data/map.txt && test -f $$data/data.txt || \
	        { echo "bench-large: $$data/map.txt and $$data/data.txt are missing"; exit 1; }; \
	    work=$(BENCH_LARGE_DIR)/$$name; rm -rf $$work && mkdir -p $$work; \
	    printf '%s\n' '_map_epistasis 0' '_Permutation_times 1000' '_Gibbs_sample_size 20000' \
	        > $$work/brenvolant.conf; \
	    printf '%s\n' $$(realpath $$data/map.txt) $$(realpath $$data/data.txt) result.txt '' \
	        > $$work/answers.txt; \
	    echo "bench-large: analysing $$data/data.txt ($$name; this takes a while)"; \
	    ( cd $$work && start=$$(date +%s.%N) && \
	      { /usr/bin/time -f '%M' -o peak_kb $(abspath $(BUILD))/brenvolant < answers.txt; \
	        echo "exit status $$?"; } | \
	      while IFS= read -r line; do echo "$$(date +%s.%N) $$line"; done > stamped.txt && \
	      end=$$(date +%s.%N) && \
	      grep -q 'Computation complete, have fun!' stamped.txt || \
	          { cat stamped.txt; echo "bench-large: the run did not complete"; exit 1; } && \
	      awk -v start=$$start -v end=$$end -v peak=$$(cat peak_kb) -v name=$$name ' \
	          /Marker interval selection \.\.\./       { s0 = $$1 } \
	          /Marker interval selection complete!/    { s1 = $$1 } \
	          /1D genome scan for single-locus/        { q0 = $$1 } \
	          /1D genome scan complete!/               { q1 = $$1 } \
	          /Now perform genetic effect estimation/  { e0 = $$1 } \
	          /Computation complete, have fun!/        { e1 = $$1 } \
	          END { \
	              printf "population  %s\n", name; \
	              printf "loading     %8.2f s\n", s0 - start; \
	              printf "selection   %8.2f s\n", s1 - s0; \
	              printf "1D scan     %8.2f s\n", q1 - q0; \
	              printf "estimation  %8.2f s\n", e1 - e0; \
	              printf "whole run   %8.2f s\n", end - start; \
	              printf "peak memory %8.1f MiB\n", peak / 1024; \
	          }' stamped.txt ) || exit 1; \
	    echo "bench-large: result file $$work/result.txt"; \
	done
