# The two set-up commands of a fresh machine are `make run` and `make test`; both install
# what is missing first.
JOBS ?= $(shell nproc)
# Where the machine's Node is older than 20, scripts/install-deps brings one here; every step
# below (the console's builds and tests, the benchmarks) then runs on it.
export PATH := $(CURDIR)/.deps/node/bin:$(PATH)
CTEST_ARGS ?=

.PHONY: all deps build install run test test-steps build-ahead test-unit test-fuzz test-threads test-memory fuzz test-asan test-tsan bench clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)

run: build
	@scripts/run

# The program, the library with its header, pkg-config file and CMake package, the console's
# files, the desktop entry and icon, under PREFIX (bin/, lib/, include/, share/).
PREFIX ?= /usr/local
install: build
	cmake --install build/dev --prefix $(PREFIX)

# On a CI machine the whole run has transparent huge pages (see scripts/ci-huge-pages).
test:
	@scripts/ci-huge-pages $(MAKE) --no-print-directory test-steps

# The dev tests leave much of the machine idle (they wait on timers, browsers and peers), so the
# fuzz and sanitizer trees are built meanwhile, at idle priority: a test that needs a processor
# takes it from the compiler at once. Their steps then find their trees built; a failure of
# this early build shows again, in full, in its own step.
AHEAD_JOBS ?= $(shell echo $$(( ($(JOBS) + 1) / 2 )))
test-steps: build
	@mkdir -p build; \
	nice -n 19 $(MAKE) --no-print-directory JOBS=$(AHEAD_JOBS) build-ahead > build/build-ahead.log 2>&1 & ahead=$$!; \
	status=0; ctest --preset dev -j $(JOBS) $(CTEST_ARGS) || status=$$?; \
	wait $$ahead || echo "the early build of the fuzz and sanitizer trees failed (build/build-ahead.log); their steps build again"; \
	[ $$status -eq 0 ]
	$(MAKE) --no-print-directory test-fuzz
	$(MAKE) --no-print-directory test-threads
	$(MAKE) --no-print-directory test-memory

build-ahead:
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS) --target fuzz_targets
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS) --target library_thread_tests
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS) --target memory_fault_tests

# Every fuzz target for a fixed number of executions from a fixed seed, seeded from the
# golden vectors and the kept regressions: two runs do the same work.
test-fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS) --target fuzz_targets
	ctest --preset fuzz -j $(JOBS)

# Hunting: every fuzz target for FUZZ_SECONDS (at most 540) from a random seed.
FUZZ_SECONDS ?= 120
fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS) --target fuzz_targets
	VANTOR_FUZZ_HUNT_SECONDS=$(FUZZ_SECONDS) ctest --preset fuzz -j $(JOBS)

# The library's threaded tests (runtime, sessions, the C interface) under ThreadSanitizer:
# only that part of the tree is built.
test-threads: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS) --target library_thread_tests
	ctest --preset tsan -j $(JOBS) -L library-threads

# The tests whose faults only AddressSanitizer shows (label memory-faults) in the asan tree:
# only their targets are built.
test-memory: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS) --target memory_fault_tests
	ctest --preset asan -j $(JOBS) -L memory-faults

test-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS) $(CTEST_ARGS)

test-tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS) $(CTEST_ARGS)

bench:
	@scripts/install-deps --bench
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	@scripts/run-benchmarks build/bench

clean:
	rm -rf build
