# Thin entry points; the work is in scripts/ and CMake.
BUILD   ?= build
WIN     := $(BUILD)/win
NATIVE  := $(BUILD)/native
JOBS    ?= $(shell nproc)
CTEST_J ?= $(JOBS)
# Release public key(s) the Windows library requires signed releases by (empty: none).
RELEASE_PUBLIC_KEY ?=

.PHONY: all deps build test test-native test-win demo bench faults fuzz clean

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
	cmake -S . -B $(WIN) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-i686.cmake \
	  -DReleasePublicKey="$(RELEASE_PUBLIC_KEY)"

$(NATIVE)/build.ninja: | deps
	CC=clang CXX=clang++ cmake -S . -B $(NATIVE) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(WIN)/build.ninja $(NATIVE)/build.ninja
	cmake --build $(NATIVE) -j $(JOBS)
	cmake --build $(WIN) -j $(JOBS)

test-native: build
	cd $(NATIVE) && ctest --output-on-failure -j $(CTEST_J)

test-win: build
	scripts/winebench.sh start $(WIN)
	cd $(WIN) && ctest --output-on-failure -j $(CTEST_J); rc=$$?; \
	  cd $(CURDIR) && scripts/winebench.sh stop $(WIN); exit $$rc

test: test-native test-win

demo: build
	scripts/demo.sh $(BUILD)

bench: build
	scripts/bench.sh $(BUILD)

faults: build
	scripts/faults.sh $(BUILD)

fuzz: build
	scripts/fuzz.sh $(BUILD)

clean:
	rm -rf $(WIN) $(NATIVE)
