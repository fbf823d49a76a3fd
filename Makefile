# The two everyday commands: `make run` starts the desktop program, `make test` builds and runs every test.
BUILD     ?= build
TESTBUILD ?= build/test
FUZZBUILD ?= build/fuzz
FUZZ_SECONDS ?= 60
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_Q    = cmake -Wno-dev --log-level=WARNING

.PHONY: run test build bootstrap test-build fuzz-build fuzz bench clean phone

bootstrap:
	@scripts/bootstrap

# Product build: the built-in constants, no test hooks.
# The compiler's output goes to a log; only a failing build shows it.
define quiet_build
	@cmake --build $(1) -j$(JOBS) > $(1)/build.log 2>&1 || { tail -n 80 $(1)/build.log; echo "[make] build failed (whole log: $(1)/build.log)"; exit 1; }
	@echo "[make] built $(1)"
endef

build: bootstrap
	@$(CMAKE_Q) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVANE_TEST_HOOKS=OFF -DBUILD_TESTING=OFF >/dev/null
	$(call quiet_build,$(BUILD))

run: build
	$(BUILD)/norvane

# Test build: the same sources with the timing knobs that tests need.
test-build: bootstrap
	@$(CMAKE_Q) -S . -B $(TESTBUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVANE_TEST_HOOKS=ON -DBUILD_TESTING=ON \
	  -DNORVANE_FUZZ_DIR=$(abspath $(FUZZBUILD)) >/dev/null
	$(call quiet_build,$(TESTBUILD))

# The libFuzzer targets of tests/fuzz, in a clang tree of their own.
fuzz-build: bootstrap
	@mkdir -p $(FUZZBUILD)
	@$(CMAKE_Q) -S tests/fuzz -B $(FUZZBUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	$(call quiet_build,$(FUZZBUILD))

# Every test; the fuzz targets run 10 seconds each among them (ctest's fuzz.* entries).
test: test-build fuzz-build
	@cd $(TESTBUILD) && ctest --output-on-failure --timeout 900 -j$(JOBS) $(CTEST_ARGS)

# Each fuzz target for FUZZ_SECONDS (default 60), one after the other.
fuzz: fuzz-build
	@for f in tests/fuzz/*.cpp; do t=$$(basename $$f .cpp); tests/fuzz/run $$t $(FUZZ_SECONDS) $(FUZZBUILD) || exit 1; done

# The phone web app as a folder for a static https host (README: publishing the phone app).
PHONE_DIR ?= $(BUILD)/phone
phone: bootstrap
	@node scripts/make-phone.mjs --out $(PHONE_DIR)

bench: build test-build
	@bench/run-all

clean:
	rm -rf $(BUILD)
