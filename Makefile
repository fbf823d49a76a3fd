# The two everyday commands: `make run` starts the desktop program, `make test` builds and runs every test.
BUILD     ?= build
TESTBUILD ?= build/test
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_Q    = cmake -Wno-dev --log-level=WARNING

.PHONY: run test build bootstrap test-build bench clean phone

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
	@$(CMAKE_Q) -S . -B $(TESTBUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVANE_TEST_HOOKS=ON -DBUILD_TESTING=ON >/dev/null
	$(call quiet_build,$(TESTBUILD))

test: test-build
	@cd $(TESTBUILD) && ctest --output-on-failure --timeout 900 -j$(JOBS) $(CTEST_ARGS)

# The phone web app as a folder for a static https host (README: publishing the phone app).
PHONE_DIR ?= $(BUILD)/phone
phone: bootstrap
	@node scripts/make-phone.mjs --out $(PHONE_DIR)

bench: build test-build
	@bench/run-all

clean:
	rm -rf $(BUILD)
