# Wraps CMake. Build trees live under build/.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 30
CMAKE_GEN := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all deps release test asan tsan fuzz bench demo win32 win32-bench clean

all: release

release: deps
	cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DJQ_TESTS=OFF
	cmake --build build/release -j $(JOBS)

# Installs the Debian packages that are missing (needs root; CI and our machines are).
deps:
	bash tools/install-deps.sh

# Debug build and the whole suite.
test: deps
	cmake -S . -B build/debug $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DJQ_WERROR=ON
	cmake --build build/debug -j $(JOBS)
	ctest --test-dir build/debug --output-on-failure -j $(JOBS)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
asan: deps
	cmake -S . -B build/asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DJQ_WERROR=ON -DJQ_SANITIZE=address -DJQ_BENCH=OFF
	cmake --build build/asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir build/asan --output-on-failure -j $(JOBS)

# The whole suite under ThreadSanitizer.
tsan: deps
	cmake -S . -B build/tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DJQ_WERROR=ON -DJQ_SANITIZE=thread -DJQ_BENCH=OFF
	cmake --build build/tsan -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir build/tsan --output-on-failure -j $(JOBS)

# Each fuzz target for FUZZ_SECONDS with ASan+UBSan, seeded from fuzz-corpus/<target>.
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build/fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJQ_FUZZ=ON \
	  -DJQ_TESTS=OFF -DJQ_BENCH=OFF \
	  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all" \
	  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
	cmake --build build/fuzz -j $(JOBS)
	build/fuzz/fuzz/fuzz_seeds fuzz-corpus
	@set -eo pipefail; for t in $$(ls build/fuzz/fuzz/fuzz_* | grep -v fuzz_seeds); do \
	  name=$$(basename $$t); mkdir -p fuzz-corpus/$$name; \
	  echo "== $$name ($(FUZZ_SECONDS) s)"; \
	  $$t -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
	    -artifact_prefix=fuzz-corpus/$$name- fuzz-corpus/$$name 2>&1 | tail -n 12; \
	done

# Each benchmark prints its table and rewrites its section of docs/PERFORMANCE.md.
# A missed target is reported there (MISSED), not failed: the run fails only when a
# benchmark cannot run. The inputs (several GiB) are written to BENCH_DATA and
# removed when the run ends.
BENCH_DATA ?= build/bench-data
bench: deps
	cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DJQ_TESTS=OFF
	cmake --build build/release -j $(JOBS)
	@echo "make bench: missed targets are reported in the tables (MISSED), not failed; inputs go to $(BENCH_DATA) and are removed at the end"
	@mkdir -p $(BENCH_DATA); status=0; \
	for b in build/release/bench/bench_*; do echo "== $$(basename $$b)"; \
	  $$b --dir $(BENCH_DATA) --write docs/PERFORMANCE.md || { status=1; break; }; done; \
	rm -rf $(BENCH_DATA); echo "removed the benchmark inputs in $(BENCH_DATA)"; exit $$status

# JQ_FileSource.dll for 32-bit Windows, cross-built with MinGW-w64, and the whole
# suite as Windows programs under wine (its own prefix under build/, started
# once and kept up for the run).
WIN32_BUILD := build/win32
WIN32_ENV := WINEPREFIX=$(CURDIR)/$(WIN32_BUILD)/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
win32:
	bash tools/install-win32-deps.sh
	mkdir -p $(WIN32_BUILD)
	$(WIN32_ENV) wineboot -i >/dev/null 2>&1
	$(WIN32_ENV) wineserver -w
	$(WIN32_ENV) wineserver -p
	@# The prefix's background services start with the first program; started here, they
	@# hold no test's output pipe open (a test would otherwise seem to run until they end).
	$(WIN32_ENV) wine cmd /c exit >/dev/null 2>&1 </dev/null
	cmake -S . -B $(WIN32_BUILD) $(CMAKE_GEN) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DJQ_WERROR=ON
	$(WIN32_ENV) cmake --build $(WIN32_BUILD) -j $(JOBS)
	bash tools/win32-check-dll.sh $(WIN32_BUILD)/plugin/JQ_FileSource.dll
	@set -o pipefail; status=0; $(WIN32_ENV) ctest --test-dir $(WIN32_BUILD) --output-on-failure -j $(JOBS) \
	  --repeat after-timeout:2 || status=$$?; \
	  $(WIN32_ENV) wineserver -k || true; exit $$status

# The Windows benchmarks under wine (after make win32): playback through the DLL, the
# media timer, 1023 stream handles and a 24-hour index in one 32-bit process. Each
# rewrites its win32- section of docs/PERFORMANCE.md; inputs go to BENCH_DATA.
win32-bench:
	$(WIN32_ENV) cmake --build $(WIN32_BUILD) -j $(JOBS)
	@mkdir -p $(BENCH_DATA); status=0; \
	for b in stream_handle_memory index_memory timer_jitter playback; do echo "== $$b (Windows)"; \
	  $(WIN32_ENV) wine $(WIN32_BUILD)/bench/bench_$$b.exe --dir $(BENCH_DATA) --write docs/PERFORMANCE.md \
	    || { status=1; break; }; done; \
	rm -rf $(BENCH_DATA); $(WIN32_ENV) wineserver -k || true; exit $$status

# The main job on a generated sample recording, through the shipped module.
demo: release
	build/release/tools/jqfs demo

clean:
	rm -rf build
