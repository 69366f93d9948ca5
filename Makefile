# make run: set up, build and start the window.  make test: set up, build, run every test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# The suites again under the address and undefined-behaviour sanitizers, and the fuzz targets.
ASAN_BUILD ?= $(BUILD)-asan
FUZZ_BUILD ?= $(BUILD)-fuzz
SANITIZE := -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
FUZZ_RUNS ?= 10000000
FUZZ_JOBS ?= 4
SMOKE_SECONDS ?= 4

.PHONY: setup configure build run test clean bench sanitize fuzz-build fuzz-smoke fuzz

setup:
	@bash scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DTARVELIN_WERROR=ON $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@$(BUILD)/app/tarvelin

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory sanitize fuzz-smoke

clean:
	@rm -rf $(BUILD)

# The side-by-side timing of bench/run.sh, on a release build of its own (see bench/README.md).
BENCH_BUILD ?= $(BUILD)-bench
bench: setup
	@cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DTARVELIN_GUI=OFF -DBUILD_TESTING=OFF >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS) --target tarvelin-strip tarvelin-bench-gen \
	  tarvelin-bench-steps tarvelin-bench-measure
	@bash bench/run.sh $(BENCH_BUILD)

# The whole suite but the window's, built with ASan and UBSan; any report fails it.
sanitize: setup
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVELIN_WERROR=ON \
	  -DTARVELIN_GUI=OFF "-DCMAKE_CXX_FLAGS=$(SANITIZE)" "-DCMAKE_EXE_LINKER_FLAGS=$(SANITIZE)" >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

# libFuzzer targets: clang, with coverage and the sanitizers on every library.
fuzz-build: setup
	@cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTARVELIN_WERROR=ON -DTARVELIN_GUI=OFF -DBUILD_TESTING=OFF -DTARVELIN_FUZZ=ON \
	  "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link $(SANITIZE)" \
	  "-DCMAKE_EXE_LINKER_FLAGS=$(SANITIZE)" >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target whole_path_fuzzer round_trip_fuzzer

# Each fuzz target for a few seconds on its corpus (part of make test).
fuzz-smoke: fuzz-build
	@bash fuzz/run.sh smoke $(FUZZ_BUILD) $(SMOKE_SECONDS)

# Each fuzz target for FUZZ_RUNS inputs, over FUZZ_JOBS processes.
fuzz: fuzz-build
	@bash fuzz/run.sh long $(FUZZ_BUILD) $(FUZZ_RUNS) $(FUZZ_JOBS)
