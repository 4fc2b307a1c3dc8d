# The README's two commands: `make run` and `make test`.
SHELL := /bin/bash
ROOT := $(CURDIR)
SANDBOX_STATE := $(ROOT)/build/sandbox-state
JOBS ?= $(shell nproc)

# The sandbox stands in for the ZelCloud services on loopback addresses (tools/sandbox/README.md;
# the addresses are set in tools/sandbox/addresses.cmake).
SANDBOX_SETTINGS := -DZEL_SANDBOX=ON -DZEL_TEST_CERT_FILE=$(SANDBOX_STATE)/cert.pem

.PHONY: deps test-deps build-release configure-sandbox build-sandbox deb build-asan build-fuzz build run test tidy fuzz bench clean format

deps:
	@tools/install-deps.sh

test-deps:
	@tools/install-deps.sh --test

build-release:
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build build/release -j $(JOBS) --target zel-desktop

configure-sandbox:
	cmake -S . -B build/sandbox -G Ninja -DCMAKE_BUILD_TYPE=Debug $(SANDBOX_SETTINGS) >/dev/null

build-sandbox: configure-sandbox
	cmake --build build/sandbox -j $(JOBS)

build: build-release build-sandbox

# The unit and service tests again under AddressSanitizer, LeakSanitizer and UBSan.
ASAN_TESTS := unit_tests shell_unit_tests platform_tests
build-asan:
	cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEL_SANITIZE=ON >/dev/null
	cmake --build build/asan -j $(JOBS) --target $(ASAN_TESTS)

# The pure cores' fuzz targets (clang, libFuzzer, AddressSanitizer and UBSan; tests/fuzz/).
FUZZ_SECONDS ?= 300
build-fuzz:
	cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DZEL_FUZZ=ON >/dev/null
	cmake --build build/fuzz -j $(JOBS)

# Runs each fuzz target for FUZZ_SECONDS (make fuzz FUZZ_SECONDS=60).
fuzz: test-deps build-fuzz
	tests/fuzz/run.sh build/fuzz $(FUZZ_SECONDS)

# Builds the program against the local sandbox, starts the sandbox, and runs the program on the
# current display.
run: deps configure-sandbox
	cmake --build build/sandbox -j $(JOBS) --target zel-desktop zel-sandbox
	@tools/run-with-sandbox.sh $(ROOT)/build/sandbox $(SANDBOX_STATE)

# clang-tidy over the program's sources with the committed .clang-tidy, every finding an error
# (the sandbox build's compile commands; about two minutes on two cores).
tidy: build-sandbox
	run-clang-tidy -p build/sandbox -j $(JOBS) -quiet '$(ROOT)/src/.*\.cpp$$' > build/tidy.log 2>&1 \
	  || { grep -E 'warning:|error:' build/tidy.log; exit 1; }

# Builds both builds and runs every test headless: the sources through clang-tidy, the unit and
# platform tests under the sanitizers, short fuzz runs, then in the sandbox build the tests that
# need a display (the tray, the packaged pages in web views) and the end-to-end session; last, the
# release build's Debian package is installed, started and removed on this machine (as root).
test: test-deps build tidy build-asan build-fuzz
	cd build/asan && UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --output-on-failure --timeout 300 -LE "gui|e2e|build"
	tests/fuzz/run.sh build/fuzz 15
	cd build/sandbox && ctest --output-on-failure --timeout 300 -L "gui|e2e|build"
	tests/package/test_package.sh build/release

# The Debian package of the release build: build/zel-desktop_<version>_amd64.deb.
deb: deps build-release
	tools/make-deb.sh build/release build

# The benchmarks, optimised, in a build of their own (the sandbox's addresses, the release timing):
# the pure cores' figures, then the program against a bare web view in a sandbox session. They
# print one line per figure; a missed budget makes the run fail at the end. The program's web
# processes run in the engine's sandbox; `ZEL_TEST_NO_WEB_SANDBOX=1 make bench` measures it without.
bench: test-deps
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(SANDBOX_SETTINGS) \
	  -DZEL_SANDBOX_SCHEDULE=OFF >/dev/null
	cmake --build build/bench -j $(JOBS) --target zel-desktop zel-sandbox summary_bench \
	  cycle_bench bare_window
	status=0; \
	build/bench/bench/summary_bench || status=1; \
	tests/e2e/session.sh build/bench bench/run_bench.py || status=1; \
	exit $$status

format:
	clang-format -i $$(git ls-files '*.cpp' '*.hpp')

clean:
	rm -rf build
