# The two set-up commands: `make test` and `make demo`. Both install what is missing first.
BUILD_DIR ?= build/asan
FUZZ_DIR ?= build/fuzz
TSAN_DIR ?= build/tsan
RELEASE_DIR ?= build/release
PREFIX ?= /usr/local
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
# The caller's own TSAN_OPTIONS come first; the suppressions always apply.
TSAN_RUN_OPTIONS = second_deadlock_stack=1 $(TSAN_OPTIONS) suppressions=$(CURDIR)/tools/tsan/suppressions.txt

.PHONY: test demo deps build install fuzz fuzz-build tsan format clean

deps:
	@scripts/deps

build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Under CI each peer test runs three times, so a flaky one shows before it lands.
PEER_REPEAT := $(if $(filter true,$(CI)),--repeat until-fail:3)

# Unit tests first, then the tests against real peers on loopback. No test reaches a D-Bus
# session bus: with none named, libdbus forks to start one, and the child of a sanitized program
# with many threads can hang on a lock it inherited (testing/private_x_server.h).
TEST_ENV = DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/camsuite-test-session-bus
test: build
	cd $(BUILD_DIR) && $(TEST_ENV) ASAN_OPTIONS=detect_leaks=1 ctest -L unit -j $(JOBS) --output-on-failure
	cd $(BUILD_DIR) && $(TEST_ENV) ctest -L peer -j 4 --output-on-failure $(PEER_REPEAT)

# Sevrano finds three simulated cameras: two network namespaces joined by a veth pair
# (TEST-NET-2, removed afterwards), the fleet in one, Sevrano in the other; headless without a
# display (the window's picture goes to $(BUILD_DIR)/sevrano-demo.png). Then the control's live
# view of a simulated camera on 127.0.0.1 (headless: $(BUILD_DIR)/liveview-demo.png). Then a
# page in kestrin-host plays that camera through the control, with a snapshot, a recording and a
# CGI command (headless on its own Xvfb: $(BUILD_DIR)/kestrin-host-demo.png). Last, Halvorin
# finds simulated cameras between two namespaces, connects to the one GStreamer's RTSP server
# streams, records and takes a snapshot (headless: $(BUILD_DIR)/halvorin-demo.png, the files
# under $(BUILD_DIR)/halvorin-demo/).
demo: build
	tools/netns/pair-run --nic scripts/finder-demo $(BUILD_DIR)/finder/app/sevrano $(BUILD_DIR)/sevrano-demo.png
	scripts/liveview-demo $(BUILD_DIR)/control/ui/liveview-demo $(BUILD_DIR)/liveview-demo.png
	scripts/host-demo $(BUILD_DIR)/control/host/kestrin-host \
		$(BUILD_DIR)/control/module/libkestrin_web.so $(BUILD_DIR)/kestrin-host-demo.png
	tools/netns/pair-run --nic scripts/halvorin-demo $(BUILD_DIR)/viewer/app/halvorin-demo $(BUILD_DIR)/halvorin-demo.png

# The libraries, their headers and pkg-config files, the control's module and the programs under
# PREFIX (DESTDIR honoured), from a Release tree of their own without sanitizers; only what is
# installed is built. Nothing is registered or started.
INSTALL_TARGETS = tolvane mirrasol halvorin_auth kestrin_web kestrin-host halvorin sevrano
install: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DSANITIZE=OFF -DTSAN=OFF \
		-DFUZZ=OFF -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target $(INSTALL_TARGETS)
	DESTDIR=$(DESTDIR) cmake --install $(RELEASE_DIR)

# The tree built with clang, libFuzzer and the sanitizers, without tests: the fuzz targets and
# everything else that builds in that configuration, so CI sees it break.
fuzz-build:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DFUZZ=ON -DSANITIZE=ON -DBUILD_TESTING=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS)

# Each fuzz target for FUZZ_SECONDS, starting from its seed corpus (new inputs stay in build/).
fuzz: deps
	$(MAKE) fuzz-build
	@for target in $(FUZZ_DIR)/fuzz/*_fuzzer; do \
		name=$$(basename $$target _fuzzer); \
		mkdir -p $(FUZZ_DIR)/corpus/$$name; \
		echo "fuzzing $$name for $(FUZZ_SECONDS) s"; \
		$$target -max_total_time=$(FUZZ_SECONDS) $(FUZZ_DIR)/corpus/$$name fuzz/corpus/$$name || exit 1; \
	done

# ThreadSanitizer (clang) over the unit then the peer tests. The suppressions cover only reports from
# inside uninstrumented system libraries; each entry says why.
tsan: deps
	CC=clang CXX=clang++ cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTSAN=ON
	cmake --build $(TSAN_DIR) -j $(JOBS)
	cd $(TSAN_DIR) && TSAN_OPTIONS="$(TSAN_RUN_OPTIONS)" ctest -L unit -j $(JOBS) --output-on-failure
	cd $(TSAN_DIR) && TSAN_OPTIONS="$(TSAN_RUN_OPTIONS)" ctest -L peer -j 4 --output-on-failure

format:
	find platform streaming media discovery testing finder control viewer fuzz bench -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf build
