# The population simulator: `make sim` builds brenvolant-sim, `make large-data` writes the large
# benchmark populations into bench/data/ (one environment), bench/data/environments/ (three
# environments x two replications), bench/data/epistasis/ (one environment with interacting
# pairs) and bench/data/epistasis_environments/ (those pairs in three environments), `make
# example-data` remakes the examples in examples/ and examples/environments/.
SIM := $(abspath $(BUILD))/sim/brenvolant-sim

.PHONY: sim large-data example-data

sim: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) --target brenvolant-sim -j $(JOBS)

large-data: sim
	mkdir -p bench/data bench/data/environments bench/data/epistasis \
	    bench/data/epistasis_environments
	$(SIM) sim/large.sim bench/data
	$(SIM) sim/large_environments.sim bench/data/environments
	$(SIM) sim/large_epistasis.sim bench/data/epistasis
	$(SIM) sim/large_epistasis_environments.sim bench/data/epistasis_environments

example-data: sim
	cd examples && $(SIM) example.sim
	cd examples/environments && $(SIM) example.sim
