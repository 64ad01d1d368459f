# The two commands of the README:
#   make test   install what is missing, build with sanitizers, run every test
#   make demo   install, build and show the system's main job
# and the installation:
#   make install    build for release and install under PREFIX (DESTDIR honoured)
#   make uninstall  remove what the last make install put in place (same DESTDIR)
BUILD      ?= build
RELEASE    ?= build-release
PREFIX     ?= /usr/local
DESTDIR    ?=
JOBS       ?= $(shell nproc)
# Most test cases wait on their peers (agents, servers, ssh) more than they compute, so twice
# as many run side by side as there are cores.
TEST_JOBS  ?= $(shell echo $$(( $$(nproc) * 2 )))
CMAKE_ARGS ?=

.PHONY: test demo setup build clean release install uninstall

setup:
	bash scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZUB_SANITIZE=ON $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

# The whole run has a limit of its own, below the 90 minutes CI gives a job: at that time the
# tests still running are ended as timed out, the rest are not started, and the run fails.
# Each test case has its own limit too (ZUB_TEST_TIMEOUT).
TEST_MINUTES ?= 50

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS) \
	  --stop-time "$$(date -d '+$(TEST_MINUTES) minutes' '+%H:%M:%S')"

# The build says only what is wrong (warnings, errors), so that the demo's own output shows.
demo: setup
	@echo "Building the programs into build-demo"
	@cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUB_TESTS=OFF \
	  --log-level=WARNING
	@cmake --build build-demo -j $(JOBS) -- --quiet
	bash scripts/demo.sh build-demo/bin

# Each fuzz target under clang's libFuzzer for FUZZ_SECONDS, starting from its saved corpus
# (new inputs go to build-fuzz/corpus, crashes to build-fuzz/crashes).
FUZZ_SECONDS ?= 60
.PHONY: fuzz
fuzz:
	bash scripts/setup.sh fuzz
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DZUB_LIBFUZZER=ON $(CMAKE_ARGS)
	cmake --build build-fuzz -j $(JOBS) --target fuzz_targets
	bash scripts/fuzz.sh build-fuzz $(FUZZ_SECONDS)

# Measures the agents against plain TCP and stunnel4 on loopback (release build in build-bench).
.PHONY: bench
bench: setup
	bash scripts/bench.sh build-bench

release: setup
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUB_TESTS=OFF \
	  -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_ARGS)
	cmake --build $(RELEASE) -j $(JOBS)

install: release
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE)

uninstall:
	DESTDIR="$(DESTDIR)" cmake -P $(RELEASE)/cmake_uninstall.cmake

clean:
	rm -rf $(BUILD) build-demo $(RELEASE) build-fuzz
