# Thin wrapper over the CMake presets. `make run` and `make test` do all set-up.
JOBS ?= $(shell nproc)
RELAY := build/dev/relay/tovel-listen-relay

.PHONY: deps configure build run test test-dev test-sanitizers bench clean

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

test-sanitizers:
	@for s in asan tsan; do \
	  cmake --preset $$s >/dev/null && \
	  cmake --build --preset $$s -j $(JOBS) && \
	  ctest --preset $$s -j $(JOBS) --no-tests=ignore || exit 1; \
	done

bench: deps
	./scripts/install-deps --bench
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)
	./scripts/run-benchmarks

clean:
	rm -rf build
