# The two set-up commands of a fresh machine are `make run` and `make test`; both install
# what is missing first.
JOBS ?= $(shell nproc)
CTEST_ARGS ?=

.PHONY: all deps build run test test-unit test-fuzz test-asan test-tsan bench clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)

run: build
	@scripts/run

test: build
	ctest --preset dev -j $(JOBS) $(CTEST_ARGS)
	$(MAKE) --no-print-directory test-fuzz

# Every fuzz target for a few seconds, seeded from the golden vectors.
test-fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS) --target fuzz_targets
	ctest --preset fuzz -j $(JOBS)

test-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS) $(CTEST_ARGS)

test-tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS) $(CTEST_ARGS)

bench: deps
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	@scripts/run-benchmarks build/bench

clean:
	rm -rf build
