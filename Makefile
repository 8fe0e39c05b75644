# Thin entry points; the work is in scripts/ and CMake.
BUILD   ?= build
WIN     := $(BUILD)/win
NATIVE  := $(BUILD)/native
JOBS    ?= $(shell nproc)
CTEST_J ?= $(JOBS)

.PHONY: all deps build test test-native test-win dist demo bench faults fuzz clean

all: build

deps:
	@scripts/install-deps.sh
	@scripts/build-tomcrypt.sh

$(WIN)/build.ninja: | deps
	cmake -S . -B $(WIN) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-i686.cmake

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

# The release archive, build/dist/renovix-<version>-win32.zip (the Windows tree alone makes it).
dist: deps $(WIN)/build.ninja
	cmake --build $(WIN) -j $(JOBS)
	cpack -G ZIP --config $(WIN)/CPackConfig.cmake -B $(BUILD)/dist
	@ls -l $(BUILD)/dist/*.zip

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
