# Thin wrapper over the CMake presets. `make run` and `make test` do all set-up.
JOBS ?= $(shell nproc)
# The two sanitizer trees build side by side: the address tree has about 1.6 times the thread
# tree's compile work (more test programs, -O1 with its instrumentation), so it gets three fifths
# of the jobs and both builds end about together. Each tree's tests take half the jobs.
ASAN_JOBS := $(shell n=$$(( $(JOBS) * 3 / 5 )); [ $$n -ge 1 ] && echo $$n || echo 1)
TSAN_JOBS := $(shell n=$$(( $(JOBS) - $(ASAN_JOBS) )); [ $$n -ge 1 ] && echo $$n || echo 1)
SAN_JOBS := $(shell n=$$(( $(JOBS) / 2 )); [ $$n -ge 1 ] && echo $$n || echo 1)
RELAY := build/dev/relay/tovel-listen-relay

.PHONY: deps configure build run test test-dev test-sanitizers bench format clean

deps:
	./scripts/install-deps

configure: deps
	cmake --preset dev

build: configure
	cmake --build --preset dev -j $(JOBS)

run: deps
	cmake --preset dev >/dev/null
	cmake --build --preset dev -j $(JOBS) --target tovel-listen-relay
	@echo "Listener page: http://127.0.0.1:18420/"
	$(RELAY)

test: build
	ctest --preset dev -j $(JOBS)
	$(MAKE) test-sanitizers

# Both sanitizer trees at once, each running its tests as soon as its own build is done: the
# builds end on a few long framework sources, and the quicker tree's tests run beside the
# other's tail instead of after it. Both run to the end; either failing fails the target.
test-sanitizers:
	cmake --preset asan >/dev/null
	cmake --preset tsan >/dev/null
	{ cmake --build --preset asan -j $(ASAN_JOBS) && ctest --preset asan -j $(SAN_JOBS) --no-tests=ignore; } & a=$$!; \
	{ cmake --build --preset tsan -j $(TSAN_JOBS) && ctest --preset tsan -j $(SAN_JOBS) --no-tests=ignore; } & t=$$!; \
	wait $$a; ra=$$?; wait $$t; rt=$$?; \
	[ $$ra -eq 0 ] || echo "test-sanitizers: asan failed"; [ $$rt -eq 0 ] || echo "test-sanitizers: tsan failed"; \
	[ $$ra -eq 0 ] && [ $$rt -eq 0 ]

bench: deps
	./scripts/install-deps --bench
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)
	./scripts/run-benchmarks

# Applies the tree's one .clang-format to every C++ file git knows.
format:
	git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format -i --style=file

clean:
	rm -rf build
