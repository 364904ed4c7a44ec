# The two everyday commands: `make test` and `make demo`. Both install what is
# missing first, then configure and build.
MAKEFLAGS += --no-print-directory

BUILD     ?= build
BUILD_TYPE ?= RelWithDebInfo
SANITIZE  ?=
JOBS      ?= $(shell nproc)
CTEST_ARGS ?=
BENCH_ARGS ?=
DEMO_ARGS ?=

.PHONY: all deps configure build test demo bench standin asan tsan clean

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DZUVRO_SANITIZE=$(SANITIZE) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --timeout 300 $(CTEST_ARGS)

demo: configure
	@cmake --build $(BUILD) -j $(JOBS) --target zuvro-demo
	@$(BUILD)/examples/zuvro-demo $(DEMO_ARGS)

# The speed figures beside their floors (not part of make test): the host's
# view against the stand-in process, then the codecs. Optimised build only.
bench: configure
	@cmake --build $(BUILD) -j $(JOBS) --target zuvro-host-bench zuvro-codec-bench zuvro-standin
	@$(BUILD)/bench/zuvro-host-bench --standin $(BUILD)/tools/standin/zuvro-standin $(BENCH_ARGS)
	@$(BUILD)/bench/zuvro-codec-bench

# The whole suite under AddressSanitizer with UndefinedBehaviorSanitizer, or under ThreadSanitizer.
asan:
	@$(MAKE) --no-print-directory test BUILD=build-asan BUILD_TYPE=Debug SANITIZE=address

tsan:
	@$(MAKE) --no-print-directory test BUILD=build-tsan BUILD_TYPE=Debug SANITIZE=thread

clean:
	rm -rf build build-asan build-tsan
