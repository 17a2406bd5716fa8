# Thin wrapper: install packages, configure, build, then run or test.
#   SANITIZE=address,undefined  builds and tests instrumented (ASan + UBSan
#   with leak checking): the one build CI makes of the sources (.ci/run).
#   SANITIZE=thread  the race build (ThreadSanitizer); scripts/tsan-tests
#   builds and runs the threaded suites so.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
SANITIZE ?=
# WERROR=1: warnings in our own code fail the build (CI sets it).
WERROR ?=

ifneq ($(SANITIZE),)
# Debug keeps assertions on; -O1 and line tables only keep the build and the
# run short while reports still name file and line.
CMAKE_ARGS += -DCMAKE_BUILD_TYPE=Debug -DZAVO_SANITIZE=$(SANITIZE) \
  -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1"
TEST_ENV = $(shell tests/sanitizers/env $(CURDIR))
endif
ifneq ($(WERROR),)
CMAKE_ARGS += -DZAVO_WERROR=ON
endif

.PHONY: all deps configure build run test clean

all: build

deps:
	@if [ "$$(id -u)" -eq 0 ]; then scripts/install-deps; \
	 else scripts/install-deps || sudo scripts/install-deps; fi

$(BUILD_DIR)/build.ninja: | deps
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_ARGS)

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	scripts/run-client $(BUILD_DIR)

test: build
	cd $(BUILD_DIR) && $(TEST_ENV) ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD_DIR)
