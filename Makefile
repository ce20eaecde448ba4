# The everyday commands; CMake does the building.
#   make run       install the program's libraries, build and start the editor:
#                  the screen mode on a terminal, the line mode for piped keys
#   make test      install what the tests need, then build and run every test
#                  (LINUXCNC=1 adds LinuxCNC's rs274, whose tests skip without it)
#   make sanitize  build and run every test under AddressSanitizer and UBSan
#   make bench     build and run the frame, key and sending benchmarks
#   make fuzz      run a fuzzer (FUZZ_TARGET=editor, actions, drawing or machine) for FUZZ_SECONDS
#   make install   install the program (PREFIX=/usr/local by default)
# CMAKE_ARGS passes settings to CMake, e.g. CMAKE_ARGS=-DPENWOLD_WERROR=ON;
# CMAKE names the cmake to run.

BUILD := build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 600
FUZZ_TARGET ?= editor
CMAKE_ARGS ?=
CMAKE ?= cmake
LINUXCNC ?=

.PHONY: all build run test sanitize install deps run-deps bench fuzz clean

all: build

build:
	$(CMAKE) -S . -B $(BUILD) -DPENWOLD_REQUIRE_SCREEN_TESTS=OFF $(CMAKE_ARGS)
	$(CMAKE) --build $(BUILD) -j $(JOBS)

# A person at a terminal gets the screen mode, which fits any terminal from
# 60 by 10; keys piped in get the line mode, frame for frame.
run: run-deps
	$(CMAKE) -S . -B $(BUILD) -DPENWOLD_REQUIRE_SCREEN_TESTS=OFF $(CMAKE_ARGS)
	$(CMAKE) --build $(BUILD) -j $(JOBS) --target penwold
	[ -t 0 ] && [ -t 1 ] && exec $(BUILD)/penwold --screen; exec $(BUILD)/penwold

# The tests must not pass with the screen mode's tests quietly left out.
test: deps
	$(CMAKE) -S . -B $(BUILD) -DPENWOLD_REQUIRE_SCREEN_TESTS=ON $(CMAKE_ARGS)
	$(CMAKE) --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

sanitize: deps
	$(CMAKE) -S . -B build-sanitize -DPENWOLD_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DPENWOLD_REQUIRE_SCREEN_TESTS=ON $(CMAKE_ARGS)
	$(CMAKE) --build build-sanitize -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --test-dir build-sanitize --output-on-failure -j $(JOBS)

install: build
	$(CMAKE) --install $(BUILD) --prefix $(PREFIX)

deps:
	LINUXCNC=$(LINUXCNC) ./scripts/install-deps test

run-deps:
	./scripts/install-deps run

bench: deps build
	$(BUILD)/penwold_bench
	if [ -x $(BUILD)/penwold_screen_bench ]; then $(BUILD)/penwold_screen_bench; fi
	$(BUILD)/penwold_send_bench

fuzz:
	./scripts/install-deps fuzz
	$(CMAKE) -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DPENWOLD_FUZZ=ON -DBUILD_TESTING=OFF
	$(CMAKE) --build build-fuzz -j $(JOBS) --target penwold_$(FUZZ_TARGET)_fuzz
	mkdir -p build-fuzz/corpus-$(FUZZ_TARGET)
	./build-fuzz/penwold_$(FUZZ_TARGET)_fuzz -max_len=12000 -timeout=10 -max_total_time=$(FUZZ_SECONDS) \
		-artifact_prefix=build-fuzz/$(FUZZ_TARGET)- build-fuzz/corpus-$(FUZZ_TARGET) fuzz/corpus/$(FUZZ_TARGET)

clean:
	rm -rf $(BUILD) build-fuzz build-sanitize
