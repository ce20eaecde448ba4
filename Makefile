# The everyday commands; CMake does the building.
#   make run       build and start the editor
#   make test      build and run every test
#   make sanitize  build and run every test under AddressSanitizer and UBSan
#   make bench     build and run the frame benchmark
#   make fuzz      run the fuzzer for FUZZ_SECONDS (needs clang)
#   make install   install the program (PREFIX=/usr/local by default)

BUILD := build
PREFIX ?= /usr/local
JOBS ?= 2
FUZZ_SECONDS ?= 600

.PHONY: all build run test sanitize install deps bench fuzz clean

all: build

build:
	cmake -S . -B $(BUILD)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/penwold

test: deps build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

sanitize: deps
	cmake -S . -B build-sanitize -DPENWOLD_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build build-sanitize -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --test-dir build-sanitize --output-on-failure -j $(JOBS)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

deps:
	./scripts/install-deps

bench: build
	./$(BUILD)/penwold_bench

fuzz:
	./scripts/install-deps fuzz
	cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DPENWOLD_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS) --target penwold_fuzz
	mkdir -p build-fuzz/corpus
	./build-fuzz/penwold_fuzz -max_len=12000 -timeout=10 -max_total_time=$(FUZZ_SECONDS) \
		-artifact_prefix=build-fuzz/ build-fuzz/corpus fuzz/corpus

clean:
	rm -rf $(BUILD) build-fuzz build-sanitize
