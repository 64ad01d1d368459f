# The two commands of the README:
#   make test   install what is missing, build with sanitizers, run every test
#   make demo   install, build and show the system's main job
BUILD      ?= build
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: test demo setup build clean

setup:
	bash scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZUB_SANITIZE=ON $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: setup
	cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUB_TESTS=OFF
	cmake --build build-demo -j $(JOBS)
	bash scripts/demo.sh build-demo/bin

# Measures the agents against plain TCP and stunnel4 on loopback (release build in build-bench).
.PHONY: bench
bench: setup
	bash scripts/bench.sh build-bench

clean:
	rm -rf $(BUILD) build-demo
