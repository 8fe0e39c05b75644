# Thin entry points; the work is in CMakePresets.json, scripts/ and CMake.
WIN     := build/win
NATIVE  := build/native
JOBS    ?= $(shell nproc)
CTEST_J ?= $(JOBS)
export JOBS CTEST_J
# Release public key(s) the Windows library requires signed releases by (empty: none).
# make dist without the setting packs the kind of library the tree was last built as.
ifeq ($(origin RELEASE_PUBLIC_KEY),undefined)
ifneq ($(filter dist,$(MAKECMDGOALS)),)
RELEASE_PUBLIC_KEY := $(shell cat $(WIN)/release-public-key.stamp 2>/dev/null)
endif
endif
RELEASE_PUBLIC_KEY ?=

.PHONY: all deps build build-native build-windows test test-native test-win dist demo \
  bench faults fuzz clean

all: build

deps:
	@scripts/install-deps.sh
	@scripts/build-tomcrypt.sh
	@scripts/build-sodium.sh

# The key the Windows tree was configured with; a different one configures it again.
KEY_STAMP := $(WIN)/release-public-key.stamp
$(shell mkdir -p $(WIN) && [ -f $(KEY_STAMP) ] && \
  [ "$$(cat $(KEY_STAMP))" = "$(RELEASE_PUBLIC_KEY)" ] || echo "$(RELEASE_PUBLIC_KEY)" >$(KEY_STAMP))

$(WIN)/build.ninja: $(KEY_STAMP) | deps
	cmake --preset windows -DReleasePublicKey="$(RELEASE_PUBLIC_KEY)"

$(NATIVE)/build.ninja: | deps
	cmake --preset native

# The two trees build side by side (each tree's output shown when it is done).
build: deps
	@$(MAKE) --no-print-directory -j2 --output-sync=target build-native build-windows

build-native: $(NATIVE)/build.ninja
	cmake --build --preset native -j $(JOBS)

build-windows: $(WIN)/build.ninja
	cmake --build --preset windows -j $(JOBS)

# The whole suite with the wall time of each phase (scripts/test.sh); the two halves alone:
test:
	@scripts/test.sh

test-native: build
	ctest --preset native -j $(CTEST_J)

test-win: build
	scripts/desks.sh run $(WIN) -- ctest --preset windows -j $$(scripts/test.sh --win-jobs)

# The release archive, build/dist/renovix-<version>-win32.zip (the Windows tree alone makes it).
dist: build-windows
	cpack -G ZIP --config $(WIN)/CPackConfig.cmake -B build/dist
	@echo "dist: $(if $(RELEASE_PUBLIC_KEY),a library that requires releases signed by $(RELEASE_PUBLIC_KEY),an unsigned library: it trusts whoever answers at the base URL)"
	@ls -l build/dist/*.zip

demo: build
	scripts/demo.sh build

bench: build
	scripts/bench.sh build

faults: build
	scripts/faults.sh build

fuzz: build
	scripts/fuzz.sh build

clean:
	rm -rf $(WIN) $(NATIVE) build/tsan
