# Entry points: `make run` builds only mev-app (it serves the web files from the source tree) and
# starts it, `make test` builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
BUILD_TYPE ?= Release
CMAKE_FLAGS ?=
# Unity builds compile eight sources of a target as one: less than half the compile time of a
# clean build. UNITY=OFF builds every source on its own (quicker after a one-file change).
UNITY ?= ON
UNITY_FLAGS = -DCMAKE_UNITY_BUILD=$(UNITY) -DCMAKE_UNITY_BUILD_BATCH_SIZE=8
FUZZ_SECONDS ?= 60

.PHONY: all bootstrap configure build run test bench fuzz clean format

all: build

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(UNITY_FLAGS) $(CMAKE_FLAGS) \
	  >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target mev-app
	$(BUILD)/src/mev/App/mev-app --serve --open

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600

bench: bootstrap
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DMEV_BUILD_TESTS=OFF -DMEV_BUILD_BENCH=ON >/dev/null
	@cmake --build build-bench -j $(JOBS)
	bench/run build-bench

# The fuzzers: a clang build of their own (libFuzzer, ASan, UBSan), each run for FUZZ_SECONDS.
fuzz: bootstrap
	@cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" -DMEV_BUILD_FUZZ=ON -DMEV_BUILD_TESTS=OFF $(UNITY_FLAGS) >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzzers
	fuzz/run build-fuzz $(FUZZ_SECONDS)

format:
	clang-format -i $$(git ls-files '*.h' '*.cpp')

clean:
	rm -rf $(BUILD) build-bench build-asan build-tsan build-fuzz
