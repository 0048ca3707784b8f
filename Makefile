# Thin wrapper over the CMake presets.
PRESET ?= debug
JOBS ?= 2

.PHONY: setup build build-program run run-device test test-asan test-tsan fuzz-smoke bench clean

setup:
	./scripts/setup

build: setup
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS)

# Only what running needs: the program and the simulated iPhone, not the tests and benchmarks.
build-program: setup
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS) --target morvane morvane-devsim

# With the simulated iPhone: no cable or device needed.
run: build-program
	./build/$(PRESET)/bin/morvane -sim $(ARGS)

# With a real iPhone on the cable (or reached through the system's tunnel).
run-device: build-program
	./build/$(PRESET)/bin/morvane $(ARGS)

test: build
	ctest --preset $(PRESET) -j $(JOBS)

test-asan:
	$(MAKE) test PRESET=asan

test-tsan:
	$(MAKE) test PRESET=tsan

bench:
	$(MAKE) build PRESET=release
	./scripts/bench

clean:
	rm -rf build
