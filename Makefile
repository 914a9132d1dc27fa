# Top-level driver: every target does its own set-up on a fresh Debian 12 machine.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -G Ninja
export SDL_VIDEODRIVER ?= dummy
export SDL_AUDIODRIVER ?= dummy

.PHONY: all build run test test-cpp test-py test-sanitize bench deps-run deps-test deps-bench clean

all: build

deps-run:
	@scripts/install-deps.sh run
deps-test:
	@scripts/install-deps.sh test
deps-bench:
	@scripts/install-deps.sh bench

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps-run $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# `make run` starts the system in a window.
run: build
	unset SDL_VIDEODRIVER SDL_AUDIODRIVER; ./$(BUILD)/vorpa

test: deps-test $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)
	$(MAKE) --no-print-directory test-cpp test-py

test-cpp:
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

test-py:
	./$(BUILD)/vorpa -m pytest -q -p no:cacheprovider tests/py

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DVORPA_SANITIZE=ON -DVORPA_BENCH=OFF

# The C++ unit tests under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps-test $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 900

bench: deps-bench $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)
	@for b in $(BUILD)/bench/*_bench; do [ -x "$$b" ] && { echo "== $$b"; "$$b" --summary; }; done; true

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
