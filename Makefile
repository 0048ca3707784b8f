# Thin wrapper over the CMake presets.
PRESET ?= debug
JOBS ?= 2

.PHONY: setup build run test test-asan test-tsan fuzz-smoke bench clean

setup:
	./scripts/setup

build: setup
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS)

run: build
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
