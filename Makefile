# Top-level driver: every target does its own set-up on a fresh Debian 12 machine.
SHELL      := /bin/bash
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 20
JOBS       ?= $(shell nproc)
# The core the benchmarks run pinned to, each side of a comparison on the same one.
BENCH_CPU  ?= 2
CMAKE_GEN  := -G Ninja
# Tests run headless unless the caller chose drivers; `make run` keeps the caller's.
TEST_ENV   := SDL_VIDEODRIVER=$${SDL_VIDEODRIVER:-dummy} SDL_AUDIODRIVER=$${SDL_AUDIODRIVER:-dummy}

.PHONY: all build run test test-cpp test-py test-sanitize test-tsan test-fuzz bench deps-run deps-test deps-bench clean

all: build

deps-run:
	@scripts/install-deps.sh run
deps-test:
	@scripts/install-deps.sh test
deps-bench:
	@scripts/install-deps.sh bench

# Configures build folder $(1) with the options $(2) (and the environment $(3)) the first
# time, and configures it again every later time: the profile installed just before may have
# brought test or benchmark peers that only a configure finds (and a configure of a configured
# folder takes a moment). CMAKE_OPTS go to both (CI sets -DVORPA_WERROR=ON).
CMAKE_OPTS ?=
define configure
	@if [ -f $(1)/CMakeCache.txt ]; then cmake -S . -B $(1) $(CMAKE_OPTS); \
	else $(3) cmake -S . -B $(1) $(CMAKE_GEN) $(2) $(CMAKE_OPTS); fi
endef

# The executable and the command-line tools (the target "runtime"); the tests and benchmarks
# are built by `make test` and `make bench`.
build: deps-run
	$(call configure,$(BUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo)
	cmake --build $(BUILD) -j $(JOBS) --target runtime

# `make run` starts the system in a window (without sound on a machine that has none).
run: build
	./$(BUILD)/vorpa

test: deps-test
	$(call configure,$(BUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo)
	cmake --build $(BUILD) -j $(JOBS)
	$(MAKE) --no-print-directory -j1 test-cpp
	$(MAKE) --no-print-directory -j1 test-py

test-cpp:
	cd $(BUILD) && $(TEST_ENV) ctest --output-on-failure -j $(JOBS) --timeout 600

test-py:
	$(TEST_ENV) ./$(BUILD)/vorpa -m pytest -q -p no:cacheprovider tests/py

# The C++ unit tests and the surfer module's and pixel effects' Python tests under AddressSanitizer
# and UndefinedBehaviorSanitizer.
test-sanitize: deps-test
	$(call configure,$(ASAN_BUILD),-DCMAKE_BUILD_TYPE=Debug -DVORPA_SANITIZE=ON -DVORPA_BENCH=OFF)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && $(TEST_ENV) ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 900
	$(TEST_ENV) ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ./$(ASAN_BUILD)/vorpa -m pytest -q -p no:cacheprovider tests/py/system/test_surfer_*.py tests/py/system/test_effects.py

# The tests labelled tsan (vorpa_add_gtest LABELS tsan) in a -fsanitize=thread build.
test-tsan: deps-test
	$(call configure,$(TSAN_BUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORPA_TSAN=ON -DVORPA_BENCH=OFF)
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD) && $(TEST_ENV) TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --output-on-failure -j $(JOBS) --timeout 900 -L tsan

# Every libFuzzer target for FUZZ_SECONDS from its corpus (tests/fuzz/corpus/<name>/, plus
# the folders listed in tests/fuzz/corpus/<name>.seeds); crashers land in build-fuzz/crashes.
# Each run's whole output is kept in build-fuzz/logs/<name>.log; a sanitizer report or a
# failing status fails the run, and the report is shown.
FUZZ_REPORT := runtime error:|==[0-9]+==ERROR|ERROR: libFuzzer|^SUMMARY: |Sanitizer:DEADLYSIGNAL
test-fuzz: deps-test
	$(call configure,$(FUZZ_BUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORPA_FUZZ=ON,CC=clang CXX=clang++)
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@mkdir -p $(FUZZ_BUILD)/crashes $(FUZZ_BUILD)/logs
	@failed=; for f in $(FUZZ_BUILD)/fuzz/*; do [ -x "$$f" ] || continue; n=$$(basename $$f); \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$n; log=$(FUZZ_BUILD)/logs/$$n.log; \
	  echo "== fuzz $$n ($(FUZZ_SECONDS) s)"; \
	  $(TEST_ENV) ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
	    $$f -max_total_time=$(FUZZ_SECONDS) -print_final_stats=0 \
	    -artifact_prefix=$(FUZZ_BUILD)/crashes/$$n- $(FUZZ_BUILD)/corpus/$$n \
	    $$( [ -d tests/fuzz/corpus/$$n ] && echo tests/fuzz/corpus/$$n ) \
	    $$( [ -f tests/fuzz/corpus/$$n.seeds ] && cat tests/fuzz/corpus/$$n.seeds ) >$$log 2>&1; \
	  status=$$?; \
	  if [ $$status -ne 0 ] || grep -qE '$(FUZZ_REPORT)' $$log; then \
	    echo "== fuzz $$n FAILED (status $$status); the whole output is in $$log"; \
	    grep -nE -B 2 -A 30 '$(FUZZ_REPORT)' $$log | head -n 150; \
	    grep -qE '$(FUZZ_REPORT)' $$log || tail -n 30 $$log; \
	    failed="$$failed $$n"; \
	  else tail -n 3 $$log; fi; done; \
	if [ -n "$$failed" ]; then echo "== fuzz failed:$$failed"; exit 1; fi
	@echo "== fuzz vt ($(FUZZ_SECONDS) s)"; $(TEST_ENV) ASAN_OPTIONS=detect_leaks=0 FUZZ_SECONDS=$(FUZZ_SECONDS) ./$(FUZZ_BUILD)/vorpa tests/py/fuzz_vt.py
	@echo "== fuzz pye ($(FUZZ_SECONDS) s)"; $(TEST_ENV) ASAN_OPTIONS=detect_leaks=0 FUZZ_SECONDS=$(FUZZ_SECONDS) ./$(FUZZ_BUILD)/vorpa tests/py/fuzz_pye.py
	@for n in stdin_keys ssh_packets saved servers tar wav anim; do echo "== fuzz $$n ($(FUZZ_SECONDS) s)"; \
	  $(TEST_ENV) ASAN_OPTIONS=detect_leaks=0 FUZZ_SECONDS=$(FUZZ_SECONDS) ./$(FUZZ_BUILD)/vorpa tests/py/fuzz_$$n.py || exit 1; done

bench: deps-bench
	$(call configure,$(BUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo)
	cmake --build $(BUILD) -j $(JOBS)
	@failed=; \
	for b in $(BUILD)/bench/*_bench; do [ -x "$$b" ] || continue; echo "== $$b"; \
	  $(TEST_ENV) taskset -c $(BENCH_CPU) "$$b" --summary || failed="$$failed $$(basename $$b)"; done; \
	for p in surfer_bench.py "vt_bench.py --summary" "editor_bench.py --summary" ssh_bench.py startup_bench.py idle_bench.py; do \
	  echo "== bench/$$p"; $(TEST_ENV) ./$(BUILD)/vorpa bench/$$p || failed="$$failed $${p%% *}"; done; \
	if [ -n "$$failed" ]; then echo "== bench failed:$$failed"; exit 1; fi

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
