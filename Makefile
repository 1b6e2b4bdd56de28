# Entry points. `make test` installs the dependencies, builds and runs every
# test; `make demo` renders a generated dataset. Set WERROR=ON to treat
# warnings as errors, SANITIZE=ON for an AddressSanitizer + UBSan build.
# `make test-sanitize` runs the tests under AddressSanitizer + UBSan in their
# own build directory; `make fuzz` runs each fuzz target for FUZZ_SECONDS;
# `make format-check` fails when clang-format would change a C++ file.
BUILD ?= build
WERROR ?= OFF
SANITIZE ?= OFF
JOBS ?= $(shell nproc)
ASAN_BUILD ?= build-asan
# Tests left out of the sanitizer run (a ctest -E pattern): the viewer's
# browser test exercises the browser; the tile writer's own tests do run.
SANITIZE_EXCLUDE ?= ^viewer_browser$$
FUZZ_SECONDS ?= 60

.PHONY: all deps build test test-sanitize format-check fuzz demo bench clean

all: build

deps:
	./scripts/install_deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DTAV_WERROR=$(WERROR) -DTAV_SANITIZE=$(SANITIZE)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-sanitize: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Release -DTAV_WERROR=$(WERROR) \
	  -DTAV_SANITIZE=ON -DTAV_BUILD_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && \
	  ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) -E '$(SANITIZE_EXCLUDE)'

format-check: deps
	git ls-files -z '*.cc' '*.h' | xargs -0 clang-format --dry-run --Werror

fuzz:
	./scripts/fuzz.sh -t $(FUZZ_SECONDS)

demo: build
	./scripts/demo.sh $(BUILD)

# Micro-benchmarks, then whole-process renders of every warp kind.
bench: build
	cmake --build $(BUILD) --target run_benchmarks
	./bench/render_bench.sh $(BUILD) 5

clean:
	rm -rf $(BUILD)
