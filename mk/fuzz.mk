# `make fuzz` builds the readers' libFuzzer target with clang and runs it for FUZZ_SECONDS
# (default 60), starting from the seed files in fuzz/seeds; findings land in build-fuzz/.
FUZZ_SECONDS ?= 60
FUZZ_CXX     ?= clang++
FUZZ_SOURCES := fuzz/readers_fuzz.cpp $(wildcard input/*.cpp) app/text_utils.cpp \
                $(wildcard numeric/*.cpp)

build-fuzz/readers_fuzz: $(FUZZ_SOURCES) $(wildcard input/*.h app/*.h numeric/*.h)
	mkdir -p build-fuzz
	$(FUZZ_CXX) -std=c++17 -O1 -g -I. -fsanitize=fuzzer,address,undefined \
	    -fno-sanitize-recover=undefined $(FUZZ_SOURCES) -o $@

fuzz: build-fuzz/readers_fuzz
	mkdir -p build-fuzz/corpus build-fuzz/findings
	cd build-fuzz && ./readers_fuzz -max_total_time=$(FUZZ_SECONDS) -timeout=10 \
	    -rss_limit_mb=2048 -malloc_limit_mb=512 -max_len=65536 -print_final_stats=1 \
	    -dict=../fuzz/readers.dict -artifact_prefix=findings/ corpus ../fuzz/seeds

# `make fuzz-program` runs the whole program on mutants of the bundled examples for
# FUZZ_PROGRAM_SECONDS (default 60) on FUZZ_PROGRAM_JOBS workers and counts status 0, status 255,
# nan or inf after status 0, crashes and timeouts; findings land in build-fuzz-program/.
FUZZ_PROGRAM_SECONDS ?= 60
FUZZ_PROGRAM_JOBS    ?= 4

.PHONY: fuzz-program

fuzz-program: build
	python3 fuzz/program_fuzz.py --binary $(BUILD)/brenvolant --out build-fuzz-program \
	    --seconds $(FUZZ_PROGRAM_SECONDS) --jobs $(FUZZ_PROGRAM_JOBS)
