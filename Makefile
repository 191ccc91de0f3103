# Short commands around CMake; see README.md.
JOBS ?= $(shell nproc)
ifeq ($(SANITIZE),1)
BUILD ?= build-san
CMAKE_FLAGS += -DTB_SANITIZE=ON
else
BUILD ?= build
endif
CMAKE_FLAGS += -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Sources compiled in batches (cmake/TbUnity.cmake); UNITY=0 compiles each
# file on its own.
UNITY ?= 1
ifeq ($(UNITY),1)
CMAKE_FLAGS += -DCMAKE_UNITY_BUILD=ON
else
CMAKE_FLAGS += -DCMAKE_UNITY_BUILD=OFF
endif

.PHONY: all deps build test tsan demo bench fuzz clean

all: build

deps:
	@scripts/install-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ASAN_OPTIONS=allocator_may_return_null=1 ctest -j $(JOBS) --output-on-failure --timeout 120

# The thread tests under ThreadSanitizer (kept out of make test).
tsan: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTB_TSAN=ON
	cmake --build build-tsan -j $(JOBS) --target test_screen test_libs test_sound test_platform
	build-tsan/tests/test_screen --gtest_filter='EventQueue*'
	build-tsan/tests/test_libs --gtest_filter='EventsTest.Threads*'
	build-tsan/tests/sound/test_sound --gtest_filter='FileOutput*:AudioEngine*:AdapterTest.LoopedMusic*'
	build-tsan/tests/platform/test_platform --gtest_filter='OptionalLibraries*'

# Only the player, the tools, the lists of script commands and constants and
# the demo applet (the tests build with make test).
demo: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target demo
	@scripts/run-demo.sh $(BUILD)/tamberlyn

bench: deps
	@scripts/install-deps.sh scripts/packages-bench.txt
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTB_BUILD_TESTS=OFF -DTB_BUILD_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	@for b in build-bench/bench/bench_*; do echo "== $$b"; $$b || exit 1; done
	@echo "== the player against CPython and Ruby, whole processes"; bench/player/player_vs_python.py build-bench
	@echo "== the interpreter on real programs against CPython and Ruby"; bench/programs/suite.py build-bench
	@echo "== start-up of an empty applet, whole processes"; bench/player/startup.py build-bench
	@echo "== displays at scale, whole processes"; bench/player/displays_at_scale.py build-bench

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTB_BUILD_TESTS=OFF -DTB_BUILD_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS)

clean:
	rm -rf build build-san build-tsan build-bench build-fuzz
