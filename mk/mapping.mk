# `make bench-large`: the whole analysis of each large simulated population (from `make
# large-data`) with the default permutation and Gibbs sample sizes: bench/data/ (one environment,
# 1500 seeds), bench/data/environments/ (the same seeds in 3 environments x 2 replications) and
# bench/data/epistasis/ (one environment with interacting pairs, epistasis mapping with the 2D
# scan). Prints, per population, the wall time of each stage, read off the time stamps of the
# progress messages, the 2D scan's cells and flop rate, and the peak resident memory of the run
# (bench/large_run.sh). BENCH_LARGE_POPULATIONS picks some of them by name.
BENCH_LARGE_DATA_DIR    ?= bench/data
BENCH_LARGE_DIR         ?= $(BUILD)/bench-large
BENCH_LARGE_POPULATIONS ?= single environments epistasis

.PHONY: bench-large

bench-large: build $(if $(wildcard mk/sim.mk),large-data)
	@for name in $(BENCH_LARGE_POPULATIONS); do \
	    case $$name in \
	        single) data=$(BENCH_LARGE_DATA_DIR); mode='_map_epistasis 0' ;; \
	        environments) data=$(BENCH_LARGE_DATA_DIR)/environments; mode='_map_epistasis 0' ;; \
	        epistasis) data=$(BENCH_LARGE_DATA_DIR)/epistasis; mode='_map_epistasis 1' ;; \
	        *) echo "bench-large: no population named $$name"; exit 1 ;; \
	    esac; \
	    test -f $$data/map.txt && test -f $$data/data.txt || \
	        { echo "bench-large: $$data/map.txt and $$data/data.txt are missing"; exit 1; }; \
	    echo "bench-large: analysing $$data/data.txt ($$name; this takes a while)"; \
	    echo "population  $$name"; \
	    bench/large_run.sh $(abspath $(BUILD))/brenvolant $$(realpath $$data/map.txt) \
	        $$(realpath $$data/data.txt) $$(realpath $$data/truth.txt) \
	        $(BENCH_LARGE_DIR)/$$name "$$mode" '_2D_scan 1' '_Permutation_times 1000' \
	        '_Gibbs_sample_size 20000' || exit 1; \
	    echo "bench-large: result file $(BENCH_LARGE_DIR)/$$name/result.txt"; \
	done
