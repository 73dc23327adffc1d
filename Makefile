# The two entry points of the project: `make test` and `make run`.
# Both install what is missing, configure and build first.

BUILD_DIR ?= build
FUZZ_DIR ?= build-fuzz
SANITIZE_DIR ?= build-sanitize
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
# A compiler cache, where the machine has one, makes rebuilds in other
# build folders (sanitizers, fuzzing) cheap; the build does not need it.
CCACHE := $(shell command -v ccache 2>/dev/null)
LAUNCHER := $(if $(CCACHE),-DCMAKE_C_COMPILER_LAUNCHER=$(CCACHE) -DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE))

.PHONY: all help deps configure build test sanitize fuzz bench run demo package clean

all: build

help:
	@echo "Targets (all but help and clean install missing Debian packages first):"
	@echo "  make build     build everything and stage the runnable tree in $(BUILD_DIR)/stage"
	@echo "  make test      run every test (as root: also those that need namespaces, cgroups, eBPF)"
	@echo "  make run       run the master in this terminal from the stage; Ctrl-C stops it"
	@echo "  make demo      as root: an AI agent's calls through the whole chain, in private namespaces"
	@echo "  make package   build $(BUILD_DIR)/korva_<version>_<arch>.deb"
	@echo "  make bench     run the benchmarks and print their ratios against peers"
	@echo "  make sanitize  build in $(SANITIZE_DIR) with ASan and UBSan and run the tests there"
	@echo "  make fuzz      build the fuzzers with clang in $(FUZZ_DIR) and run each FUZZ_SECONDS"
	@echo "  make clean     remove $(BUILD_DIR), $(SANITIZE_DIR) and $(FUZZ_DIR)"
	@echo "Variables: BUILD_DIR=$(BUILD_DIR) JOBS=$(JOBS) FUZZ_SECONDS=$(FUZZ_SECONDS)"
	@echo "  DEMO_FLAGS=--non-interactive (make demo ends once shown)"

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja $(LAUNCHER)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest -j $(JOBS) --output-on-failure --no-tests=error

# The whole tree with AddressSanitizer and UndefinedBehaviorSanitizer in
# $(SANITIZE_DIR), and every test but those labelled `unsanitized` (see
# cmake/KorvaTesting.cmake). A report, with its stack, stops the program that
# made it, so its test fails; LeakSanitizer checks each program, the ones
# tests start too, as it exits.
sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -G Ninja $(LAUNCHER) -DKORVA_SANITIZE=ON
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	cd $(SANITIZE_DIR) && UBSAN_OPTIONS=print_stacktrace=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan-suppressions.txt \
	  ctest -j $(JOBS) --output-on-failure --no-tests=error --label-exclude unsanitized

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
# slave and master in order. scripts/staged-run keeps the root CA out of the
# machine's trust (KORVA_LOCAL_TRUST): it stays in the state folder.
run: build
	exec scripts/staged-run $(BUILD_DIR)/stage

# The product's main job on this machine, as root, without touching the
# host's network or trust store (tests/demo/ChainDemo.cpp): an agent's LLM
# and MCP calls through the proxy, a program going straight, the DNS proxy;
# the dashboard stays up until Ctrl-C. DEMO_FLAGS=--non-interactive ends it
# once shown. Everything it made is removed at the end.
demo: build
	$(BUILD_DIR)/tests/demo/korva_chain_demo $(DEMO_FLAGS)

# The Debian package of the stage: $(BUILD_DIR)/korva_<version>_<arch>.deb
# (see README, "Deploying on a machine").
package: build
	cmake --build $(BUILD_DIR) --target korva_package

clean:
	rm -rf $(BUILD_DIR) $(FUZZ_DIR) $(SANITIZE_DIR)
