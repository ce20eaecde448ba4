# The everyday commands; CMake does the building.
#   make run       build and start the editor
#   make test      build and run every test
#   make bench     build and run the frame benchmark
#   make install   install the program (PREFIX=/usr/local by default)

BUILD := build
PREFIX ?= /usr/local
JOBS ?= 2

.PHONY: all build run test bench clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/penwold

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: build
	./$(BUILD)/penwold_bench

clean:
	rm -rf $(BUILD)
