# make run: set up, build and start the window.  make test: set up, build, run every test.
# Sub-makes (CMake's own) say nothing of the folders they enter.
MAKEFLAGS += --no-print-directory
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# The suites again under the address and undefined-behaviour sanitizers, and the fuzz targets.
ASAN_BUILD ?= $(BUILD)-asan
TSAN_BUILD ?= $(BUILD)-tsan
FUZZ_BUILD ?= $(BUILD)-fuzz
SANITIZE := -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
FUZZ_RUNS ?= 10000000
FUZZ_JOBS ?= 4
SMOKE_SECONDS ?= 4

.PHONY: setup setup-window setup-deb programs configure build run test clean deb lintian windows windows-test windows-screenshot bench sanitize-configure sanitize tsan unprivileged-test stress fuzz-build fuzz-smoke fuzz screenshot

setup:
	@bash scripts/setup.sh

# Only what the window program needs, for make run.
setup-window:
	@bash scripts/setup.sh window

configure: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DTARVELIN_WERROR=ON -DBUILD_TESTING=ON \
	  $(CMAKE_FLAGS) >/dev/null

# Only what the two programs, their package and its checks need, for make deb and make lintian.
setup-deb:
	@bash scripts/setup.sh deb

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The two programs alone, without the suites and what they need.
programs: setup-window
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DTARVELIN_WERROR=ON -DBUILD_TESTING=OFF \
	  $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target tarvelin tarvelin-strip

run: programs
	@$(BUILD)/app/tarvelin

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory sanitize tsan unprivileged-test fuzz-smoke windows-test lintian

# The Debian package of the two programs, from what cmake --install puts in place. It needs
# no suite and no Windows tool chain: a build folder of its own configures without the suites,
# and one that make test configured keeps them.
deb: setup-deb
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DTARVELIN_WERROR=ON \
	  $$([ -f $(BUILD)/CMakeCache.txt ] || echo -DBUILD_TESTING=OFF) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	@rm -f $(BUILD)/tarvelin_*.deb
	@cd $(BUILD) && cpack -G DEB >/dev/null
	@ls $(BUILD)/tarvelin_*.deb

# The package as Debian's checker sees it (any error fails, and so does a missing manual
# page), and what it holds and how a desktop then sees an assembly source. Lintian's own
# temporary files (which it leaves behind) go into a folder of the build's, not the user's
# TMPDIR.
lintian: deb
	@rm -rf $(BUILD)/lintian-tmp && mkdir -p $(BUILD)/lintian-tmp
	@said=$$(TMPDIR=$(abspath $(BUILD))/lintian-tmp lintian --fail-on error $(BUILD)/tarvelin_*.deb 2>&1) \
	  || { echo "$$said"; exit 1; }; echo "$$said"; ! echo "$$said" | grep -q 'no-manual-page'
	@bash tests/e2e/deb_contents.sh $(BUILD)/tarvelin_*.deb resources $(BUILD)

clean:
	@rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(WIN_BUILD) $(BENCH_BUILD)

# The Windows program tarvelin.exe and its suites, cross-built with mingw-w64; the suites and
# a drive of the program run under Wine in code page 936, in prefixes of the build's own.
WIN_BUILD ?= $(BUILD)-windows
windows: setup
	@cmake -S . -B $(WIN_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DTARVELIN_WERROR=ON >/dev/null
	@cmake --build $(WIN_BUILD) -j $(JOBS)
	@echo "windows: $(WIN_BUILD)/app/tarvelin.exe, $(WIN_BUILD)/tarvelin-*-win64.zip and -setup.exe"

windows-test: windows
	@if [ "$$(uname -m)" = x86_64 ] && command -v wine >/dev/null; then \
	  cd $(WIN_BUILD) && ctest --output-on-failure -j $(JOBS); \
	else echo "windows-test: skipped, Wine cannot run x86_64 Windows programs here"; fi

# docs/tarvelin-windows.png: tarvelin.exe after a conversion, driven under Wine, grabbed by the
# x_probe of the Linux build.
windows-screenshot: windows build
	@tests/win32/wine-run.sh $(abspath $(WIN_BUILD))/shotprefix --boot
	@TARVELIN_STATUS_TEXT=$(WIN_BUILD)/tests/win32/status_text.exe \
	  TARVELIN_X_PROBE=$(abspath $(BUILD))/tests/gui/x_probe \
	  bash tests/win32/drive_tarvelin.sh tests/win32/wine-run.sh $(abspath $(WIN_BUILD))/shotprefix \
	  $(WIN_BUILD)/app/tarvelin.exe $(WIN_BUILD)/tests/win32/expected_bytes_win.exe tests/fixtures \
	  docs/tarvelin-windows.png
	@tests/win32/wine-run.sh $(abspath $(WIN_BUILD))/shotprefix --stop

# docs/tarvelin*.png: the running window after a conversion, under an Xvfb of its own: as
# users of Chinese see it, at a 14-point font, and in English.
screenshot: build
	@bash scripts/screenshot.sh $(BUILD) docs/tarvelin.png
	@bash scripts/screenshot.sh $(BUILD) docs/tarvelin-14pt.png zh_CN.UTF-8 14
	@bash scripts/screenshot.sh $(BUILD) docs/tarvelin-english.png en_US.UTF-8

# The side-by-side timings of bench/run.sh and bench/tree.sh, on a release build of its own
# (see bench/README.md).
BENCH_BUILD ?= $(BUILD)-bench
bench: setup
	@cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DTARVELIN_GUI=OFF -DBUILD_TESTING=OFF >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS) --target tarvelin-strip tarvelin-bench-gen \
	  tarvelin-bench-steps tarvelin-bench-measure tarvelin-bench-named-save
	@bash bench/run.sh $(BENCH_BUILD)
	@bash bench/tree.sh $(BENCH_BUILD)
	@if [ -f $(WIN_BUILD)/app/tarvelin-strip.exe ]; then bash bench/windows.sh $(BENCH_BUILD) $(WIN_BUILD); \
	  else echo "bench: no $(WIN_BUILD)/app/tarvelin-strip.exe (make windows): its timing skipped"; fi

# RelWithDebInfo without its NDEBUG: the sanitizer builds keep the asserts on.
ASSERTS_ON = "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g"

sanitize-configure: setup
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(ASSERTS_ON) -DTARVELIN_WERROR=ON \
	  -DTARVELIN_GUI=ON "-DCMAKE_CXX_FLAGS=$(SANITIZE)" "-DCMAKE_EXE_LINKER_FLAGS=$(SANITIZE)" >/dev/null

# The whole suite built with ASan and UBSan; any report fails it. The drives of the window
# program under Xvfb are left out: their timing is the one thing that a slow build could
# upset, and GTK's theme, which one of them loads, leaves memory to the end of the process.
sanitize: sanitize-configure
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) -E '^(window_e2e|no_session_bus|accessibility)$$'

# The suites without a window under ThreadSanitizer: the batch's threads, the signal handler's
# table of temporary files and the page-faulting helper among them. Any report fails it.
tsan: setup
	@cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(ASSERTS_ON) -DTARVELIN_WERROR=ON \
	  -DTARVELIN_GUI=OFF -DCMAKE_CXX_FLAGS=-fsanitize=thread \
	  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS)
	@cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1:exitcode=66 \
	  ctest --output-on-failure -j $(JOBS)

# The native suite again as an unprivileged user, when run as root (see the script).
unprivileged-test: build
	@bash tests/unprivileged.sh $(BUILD) $(JOBS)

# Files of 2^31 + 1 bytes, one line and many, through the steps in the sanitizer build.
stress: sanitize-configure
	@cmake --build $(ASAN_BUILD) -j $(JOBS) --target stress_convert
	@bash tests/stress/stress.sh $(ASAN_BUILD)/tests/stress_convert

# libFuzzer targets: clang, with coverage and the sanitizers on every library.
fuzz-build: setup
	@cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTARVELIN_WERROR=ON -DTARVELIN_GUI=OFF -DBUILD_TESTING=OFF -DTARVELIN_FUZZ=ON \
	  "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link $(SANITIZE)" \
	  "-DCMAKE_EXE_LINKER_FLAGS=$(SANITIZE)" >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target whole_path_fuzzer strip_fuzzer

# Each fuzz target for a few seconds on its corpus (part of make test).
fuzz-smoke: fuzz-build
	@bash fuzz/run.sh smoke $(FUZZ_BUILD) $(SMOKE_SECONDS)

# Each fuzz target for FUZZ_RUNS inputs, over FUZZ_JOBS processes.
fuzz: fuzz-build
	@bash fuzz/run.sh long $(FUZZ_BUILD) $(FUZZ_RUNS) $(FUZZ_JOBS)
