# Entry points. `make test` installs the dependencies, builds and runs every
# test; `make demo` renders a generated dataset. Set WERROR=ON to treat
# warnings as errors, SANITIZE=ON for an AddressSanitizer + UBSan build.
BUILD ?= build
WERROR ?= OFF
SANITIZE ?= OFF
JOBS ?= $(shell nproc)

.PHONY: all deps build test demo bench clean

all: build

deps:
	./scripts/install_deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DTAV_WERROR=$(WERROR) -DTAV_SANITIZE=$(SANITIZE)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	./scripts/demo.sh $(BUILD)

clean:
	rm -rf $(BUILD)
