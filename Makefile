# The two entry points of the project: `make test` and `make run`.
# Both install what is missing, configure and build first.

BUILD_DIR ?= build
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test fuzz bench run clean

all: build

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest -j $(JOBS) --output-on-failure --no-tests=error

# Builds the libFuzzer targets with clang in $(FUZZ_DIR) and runs each for
# FUZZ_SECONDS; a fuzzer's log is shown in full only when it finds a fault
# (the input that did it is left in $(FUZZ_DIR)/).
fuzz: deps
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DKORVA_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	@pids=""; for f in $(FUZZ_DIR)/fuzz/*Fuzz $(FUZZ_DIR)/fuzz/*_fuzz; do \
	  [ -x "$$f" ] || continue; \
	  name=$$(basename $$f); corpus=$(FUZZ_DIR)/corpus/$$name; mkdir -p $$corpus; \
	  echo "fuzz: $$name for $(FUZZ_SECONDS) s"; \
	  ( if ! $$f -max_total_time=$(FUZZ_SECONDS) -max_len=4096 \
	        -artifact_prefix=$(FUZZ_DIR)/$$name- $$corpus > $(FUZZ_DIR)/$$name.log 2>&1; then \
	      cat $(FUZZ_DIR)/$$name.log; echo "fuzz: $$name FAILED"; exit 1; \
	    fi; echo "fuzz: $$name: $$(tail -n 1 $(FUZZ_DIR)/$$name.log)" ) & pids="$$pids $$!"; \
	done; status=0; for p in $$pids; do wait $$p || status=1; done; exit $$status

bench: build
	bench/run-all $(BUILD_DIR)

# The master in the console (the service word "debug"), from the stage with
# the shipped configuration of dist/: it starts the example product's slave
# process and their modules talk over mutual TLS. Ctrl-C stops modules,
# slave and master in order.
run: build
	cd $(BUILD_DIR)/stage && exec ./korva_framework debug

clean:
	rm -rf $(BUILD_DIR) $(FUZZ_DIR)
