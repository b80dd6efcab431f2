# The population simulator: `make sim` builds brenvolant-sim, `make large-data` writes the large
# benchmark population into bench/data/, `make example-data` remakes the example in examples/.
SIM := $(abspath $(BUILD))/sim/brenvolant-sim

.PHONY: sim large-data example-data

sim: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) --target brenvolant-sim -j $(JOBS)

large-data: sim
	mkdir -p bench/data
	$(SIM) sim/large.sim bench/data

example-data: sim
	cd examples && $(SIM) example.sim
