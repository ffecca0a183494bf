# Kestrun: the two commands a developer needs.
#
#   make run    install what is missing, build the simulated board, boot it
#   make test   install what is missing, build everything with sanitizers, run every test;
#               also builds the optimised configuration and the board's portable code
#   make        (or make help) lists the targets
#
# Anything after RUN_ARGS= is passed to the simulated board, for example
#   make run RUN_ARGS="--flash /tmp/other-flash.bin"

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
SIM_BUILD := build/sim
TEST_BUILD := build/test
BOARD_BUILD := build/arm
BOARD_TOOLCHAIN := ports/zephyr-ks/board-toolchain.cmake
RUN_ARGS ?=
KERNEL_LOG := build/kestrun-kernel.log
# The build before a run says nothing unless something is wrong: no progress
# lines, and the compiler's errors and warnings as they come.
QUIET_BUILD := -DCMAKE_RULE_MESSAGES=OFF -DCMAKE_TARGET_MESSAGES=OFF

.DEFAULT_GOAL := help

.PHONY: help run test setup sim-build sim-all-build test-build board-build clean

help:
	@echo "Kestrun: firmware for a small Python board, and its host simulation."
	@echo ""
	@echo "  make run     build the simulated board and boot it on this terminal (quit: Ctrl-\\)"
	@echo "               options for it go in RUN_ARGS=\"...\" (kestrun-sim --help lists them)"
	@echo "  make test    build with sanitizers, the optimised and the board build, run every test"
	@echo "  make setup   install the Debian packages the build and the tests need"
	@echo "  make clean   remove build/ (the flash image build/kestrun-flash.bin with it)"
	@echo "  make help    this list"

setup:
	@bash tools/setup.sh

sim-build: setup
	@cmake -S . -B $(SIM_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKS_SANITIZE=OFF $(QUIET_BUILD) >/dev/null
	@cmake --build $(SIM_BUILD) -j $(JOBS) --target kestrun-sim -- --no-print-directory

# The kernel log goes to a file (said once), unless RUN_ARGS names another;
# the console is this terminal, and Ctrl-\ ends the run normally.
run: sim-build
	@$(if $(findstring --log,$(RUN_ARGS)),,echo "Kernel log: $(KERNEL_LOG)")
	@$(SIM_BUILD)/ports/zephyr-ks/kestrun-sim $(if $(findstring --log,$(RUN_ARGS)),,--log $(KERNEL_LOG)) $(RUN_ARGS)

test-build: setup
	@cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKS_SANITIZE=ON >/dev/null
	@cmake --build $(TEST_BUILD) -j $(JOBS)

# Everything build/sim holds (firmware, tests, benchmarks), optimised and
# with warnings as errors, so that optimised builds stay warning-free.
sim-all-build: setup
	@cmake -S . -B $(SIM_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKS_SANITIZE=OFF $(QUIET_BUILD) >/dev/null
	@cmake --build $(SIM_BUILD) -j $(JOBS)

# The portable code compiled for the board's Cortex-M33 (no link), and its
# size against the code partition.
board-build: setup
	@test -f $(BOARD_BUILD)/CMakeCache.txt || cmake -S . -B $(BOARD_BUILD) \
		-DCMAKE_TOOLCHAIN_FILE=$(BOARD_TOOLCHAIN) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BOARD_BUILD) -j $(JOBS) || { \
		echo "board build failed: code above the host RTOS layer and the simulated devices must compile" >&2; \
		echo "for the board's Cortex-M33 (arm-none-eabi-g++) with warnings as errors, and fit the 1.5 MiB" >&2; \
		echo "code partition. The errors are above; repeat with: cmake --build $(BOARD_BUILD)" >&2; \
		echo "(see 'build/arm' in docs/ARCHITECTURE.md)." >&2; exit 1; }

test: board-build test-build sim-all-build
	@cd $(TEST_BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf build
