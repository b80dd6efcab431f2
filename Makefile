# The two commands of the README: `make run` and `make test`. Everything else is a helper of theirs.
BUILD      ?= build
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=

.PHONY: all build run test bench bench-large fuzz asan deps clean

all: build

# Say which package is missing and how to get it; as root with apt-get, install it.
deps:
	@./.ci/deps

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	cd examples && ../$(BUILD)/brenvolant < answers.txt; status=$$?; \
	echo; echo "exit status $$status; result file: examples/result.txt"; exit $$status

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBRV_TESTS=OFF -DBRV_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	@for b in build-bench/bench/*_bench; do echo "== $$b"; $$b; done

asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DBRV_SANITIZE=ON
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	    ctest --output-on-failure -j $(JOBS) --timeout 1200

clean:
	rm -rf build build-bench build-asan build-fuzz

# Helper targets of the folders (fuzzing, simulated data, large benchmarks) live beside them.
-include mk/*.mk
