# `make bench-large`: the whole single-locus analysis of the large simulated population
# (bench/data/, from `make large-data`) with the default permutation and Gibbs sample sizes.
# Prints the wall time of each stage, read off the time stamps of the progress messages, and the
# peak resident memory of the run.
BENCH_LARGE_MAP  ?= bench/data/map.txt
BENCH_LARGE_DATA ?= bench/data/data.txt
BENCH_LARGE_DIR  ?= $(BUILD)/bench-large

.PHONY: bench-large

bench-large: build $(if $(wildcard mk/sim.mk),large-data)
	@test -f $(BENCH_LARGE_MAP) && test -f $(BENCH_LARGE_DATA) || \
	    { echo "bench-large: $(BENCH_LARGE_MAP) and $(BENCH_LARGE_DATA) are missing"; exit 1; }
	@rm -rf $(BENCH_LARGE_DIR) && mkdir -p $(BENCH_LARGE_DIR)
	@printf '%s\n' '_map_epistasis 0' '_Permutation_times 1000' '_Gibbs_sample_size 20000' \
	    > $(BENCH_LARGE_DIR)/brenvolant.conf
	@printf '%s\n' $(abspath $(BENCH_LARGE_MAP)) $(abspath $(BENCH_LARGE_DATA)) result.txt '' \
	    > $(BENCH_LARGE_DIR)/answers.txt
	@echo "bench-large: analysing $(BENCH_LARGE_DATA) (this takes a while)"
	@cd $(BENCH_LARGE_DIR) && start=$$(date +%s.%N) && \
	    { /usr/bin/time -f '%M' -o peak_kb $(abspath $(BUILD))/brenvolant < answers.txt; \
	      echo "exit status $$?"; } | \
	    while IFS= read -r line; do echo "$$(date +%s.%N) $$line"; done > stamped.txt && \
	    end=$$(date +%s.%N) && \
	    grep -q 'Computation complete, have fun!' stamped.txt || \
	        { cat stamped.txt; echo "bench-large: the run did not complete"; exit 1; } && \
	    awk -v start=$$start -v end=$$end -v peak=$$(cat peak_kb) ' \
	        /Marker interval selection \.\.\./       { s0 = $$1 } \
	        /Marker interval selection complete!/    { s1 = $$1 } \
	        /1D genome scan for single-locus/        { q0 = $$1 } \
	        /1D genome scan complete!/               { q1 = $$1 } \
	        /Now perform genetic effect estimation/  { e0 = $$1 } \
	        /Computation complete, have fun!/        { e1 = $$1 } \
	        END { \
	            printf "loading     %8.2f s\n", s0 - start; \
	            printf "selection   %8.2f s\n", s1 - s0; \
	            printf "1D scan     %8.2f s\n", q1 - q0; \
	            printf "estimation  %8.2f s\n", e1 - e0; \
	            printf "whole run   %8.2f s\n", end - start; \
	            printf "peak memory %8.1f MiB\n", peak / 1024; \
	        }' stamped.txt
	@echo "bench-large: result file $(BENCH_LARGE_DIR)/result.txt"
