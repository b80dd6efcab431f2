# `make bench-large`: one table of the whole analysis of each large simulated population (from
# `make large-data`) with the default permutation and Gibbs sample sizes, on one thread and on all
# threads: the wall time of each stage, of the whole run and the peak resident memory
# (bench/large.sh; bench/large_run.sh gives one run in detail, with the 2D scan's flop rate).
# The populations: single (bench/data/, one environment, 1500 seeds), environments
# (bench/data/environments/, the same seeds in 3 environments x 2 replications), epistasis
# (bench/data/epistasis/, one environment with interacting pairs, epistasis mapping with the 2D
# scan) and epistasis_env (bench/data/epistasis_environments/, those pairs in 3
# environments, one of them changing with the environment). BENCH_LARGE_POPULATIONS picks some of
# them by name.
BENCH_LARGE_DATA_DIR    ?= bench/data
BENCH_LARGE_DIR         ?= $(BUILD)/bench-large
BENCH_LARGE_POPULATIONS ?= single environments epistasis epistasis_env

.PHONY: bench-large

bench-large: build $(if $(wildcard mk/sim.mk),large-data)
	@specs=; for name in $(BENCH_LARGE_POPULATIONS); do \
	    case $$name in \
	        single) specs="$$specs single=$(BENCH_LARGE_DATA_DIR)" ;; \
	        environments) specs="$$specs environments=$(BENCH_LARGE_DATA_DIR)/environments" ;; \
	        epistasis) specs="$$specs epistasis=$(BENCH_LARGE_DATA_DIR)/epistasis:1" ;; \
	        epistasis_env) \
	            specs="$$specs epistasis_env=$(BENCH_LARGE_DATA_DIR)/epistasis_environments:1" ;; \
	        *) echo "bench-large: no population named $$name"; exit 1 ;; \
	    esac; \
	done; \
	echo "bench-large: analysing$$specs (this takes a while)"; \
	bench/large.sh $(BUILD)/brenvolant $(BENCH_LARGE_DIR) $$specs
