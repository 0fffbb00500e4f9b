# Thin wrapper over CMake: a new user needs only `make run` and `make test`.
#   make deps   install every Debian package the build and the tests need
#   make build  optimised build; binaries in build/bin/
#   make run    build and start the player on the bundled sample face
#   make test   sanitizer build (ASan + UBSan) in build/asan, then every test, headless
#   make bench  optimised build, then every benchmark (build/bin/bench-*)
#   make fuzz   libFuzzer build with clang in build/fuzz, then every fuzz target for its
#               share of FUZZ_SECONDS
#   make install    the optimised build into PREFIX (default /usr/local); DESTDIR honoured
#   make uninstall  removes what the last install wrote (build/install_manifest.txt)
#   make package    the Debian packages build/mimlet_<version>_<arch>.deb (the player) and
#                   build/mimlet-tools_<version>_<arch>.deb (the face tool), by CPack

BUILD_DIR    ?= build
ASAN_DIR     ?= build/asan
FUZZ_DIR     ?= build/fuzz
JOBS         ?= $(shell nproc)
FUZZ_SECONDS ?= 60
PREFIX       ?= /usr/local
CMAKE_GEN    := -G Ninja
# ccache, where installed, keeps rebuilds of several build folders cheap.
CMAKE_GEN    += $(if $(shell command -v ccache),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

.PHONY: all deps build run test bench fuzz clean format install uninstall package

all: build

deps:
	@scripts/deps.sh

$(BUILD_DIR)/build.ninja: | deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release

build: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@scripts/run-player.sh $(BUILD_DIR)

$(ASAN_DIR)/build.ninja: | deps
	cmake -S . -B $(ASAN_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DMIMLET_SANITIZE=ON

test: deps $(ASAN_DIR)/build.ninja
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && ctest --output-on-failure --timeout 600 -j $(JOBS)

bench: build
	@scripts/run-benchmarks.sh $(BUILD_DIR)

$(FUZZ_DIR)/build.ninja: | deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIMLET_FUZZ=ON

fuzz: deps $(FUZZ_DIR)/build.ninja
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz-all
	@scripts/run-fuzz.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

# The caches are refreshed only for a live prefix: a DESTDIR tree is for packaging.
install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)
	@if [ -z "$(DESTDIR)" ]; then scripts/desktop-caches.sh $(PREFIX); fi

uninstall:
	cmake --build $(BUILD_DIR) --target uninstall
	@if [ -z "$(DESTDIR)" ]; then scripts/desktop-caches.sh $(PREFIX); fi

package: build
	cd $(BUILD_DIR) && cpack -G DEB

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR)
