# Kestrun: the two commands a developer needs.
#
#   make run    install what is missing, build the simulated board, boot it
#   make test   install what is missing, build everything with sanitizers, run every test
#
# Anything after RUN_ARGS= is passed to the simulated board, for example
#   make run RUN_ARGS="--flash /tmp/other-flash.bin"

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
SIM_BUILD := build/sim
TEST_BUILD := build/test
RUN_ARGS ?=

.PHONY: run test setup sim-build test-build clean

setup:
	@bash tools/setup.sh

sim-build: setup
	@cmake -S . -B $(SIM_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKS_SANITIZE=OFF >/dev/null
	@cmake --build $(SIM_BUILD) -j $(JOBS) --target kestrun-sim

run: sim-build
	@$(SIM_BUILD)/ports/zephyr-ks/kestrun-sim $(RUN_ARGS)

test-build: setup
	@cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKS_SANITIZE=ON >/dev/null
	@cmake --build $(TEST_BUILD) -j $(JOBS)

test: test-build
	@cd $(TEST_BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf build
