# The two commands of the README: `make run` and `make test`. Everything else is a helper of theirs.
BUILD       ?= build
ASAN_BUILD  ?= build-asan
BENCH_BUILD ?= build-bench
JOBS        ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS  ?=

.PHONY: all build run test bench bench-build bench-large fuzz asan deps clean

all: build

# Say which package is missing and how to get it; as root with apt-get, install it.
deps:
	@./.ci/deps

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# Only the program and the simulator: the tests are make test's business. In each example
# directory the program answers its three prompts from answers.txt and writes result.txt and its
# extras beside it: examples/ (one environment), then examples/environments/ (three environments
# with two replications), so that both result layouts are shown.
EXAMPLES ?= examples examples/environments

run: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target brenvolant brenvolant-sim
	@for dir in $(EXAMPLES); do \
	    if [ ! -f $$dir/answers.txt ]; then \
	        echo "$$dir/answers.txt is missing: the example data are not in this tree" >&2; \
	        exit 1; fi; \
	    echo "== $$dir"; \
	    (cd $$dir && $(abspath $(BUILD))/brenvolant < answers.txt); status=$$?; \
	    echo; echo "exit status $$status; result file: $$dir/result.txt, tables, plot and run" \
	        "record beside it: $$dir/result.*"; \
	    [ $$status -eq 0 ] || exit $$status; \
	done

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

bench-build: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DBRV_TESTS=OFF -DBRV_BENCH=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS)

bench: bench-build
	@for b in $(BENCH_BUILD)/bench/*_bench; do [ -x "$$b" ] || continue; echo "== $$b"; $$b; done

# -O1 keeps the sanitized tests several times faster than -O0 and still reports exact lines.
asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
	    -DBRV_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	    ctest --output-on-failure -j $(JOBS) --timeout 1200

clean:
	rm -rf $(BUILD) $(BENCH_BUILD) $(ASAN_BUILD) build-fuzz build-fuzz-program

# Helper targets of the folders (fuzzing, simulated data, large benchmarks) live beside them.
-include mk/*.mk
