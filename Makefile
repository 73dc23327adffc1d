# The two entry points of the project: `make test` and `make run`.
# Both install what is missing, configure and build first.

BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test bench run clean

all: build

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest -j $(JOBS) --output-on-failure --no-tests=error

bench: build
	bench/run-all $(BUILD_DIR)

run: build
	@echo "make run: the framework host does not exist yet; it arrives with the host start-up work."

clean:
	rm -rf $(BUILD_DIR)
