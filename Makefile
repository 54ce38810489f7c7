# Quorlen1 — top-level entry points. Each target installs what it needs first
# (scripts/bootstrap is quiet and quick when everything is there).
#
#   make demo     capture the built-in emulated board: text on the terminal, demo.png
#   make gui      the Windows dialog under Wine against the emulated board as COM3
#                 (make gui PORT=/dev/ttyUSB0 for a real board, SCREEN=xga32 for another demo)
#   make test     build everything and run every test
#   make bench    benchmarks (release build)
#   make fuzz     the reply and Telnet fuzzers under ASan/UBSan (FUZZ_SECONDS each, default 60)
#   make windows  quorlen1.exe for x86_64 and i686, with font and help beside it
#   make install  the Linux tools, font, manual pages and completions under PREFIX
#                 (default /usr/local; DESTDIR=DIR stages them there)
#   make package  build/dist/: quorlen1_<version>_<arch>.deb (checked by lintian)
#                 and quorlen1-<version>-win64.zip / -win32.zip
#   make docs     docs/demo.png and docs/dialog.png, the pictures the README shows
#
# Each target asks scripts/bootstrap only for the package groups it needs.

JOBS      ?= $(shell nproc)
BUILD     := build/native
RELEASE   := build/release
FUZZBUILD := build/fuzz
WIN64     := build/win64
WIN32     := build/win32
PKGBUILD  := build/package
DIST      := build/dist
PREFIX    ?= /usr/local
DESTDIR   ?=
FUZZ_SECONDS ?= 60
TEST_FUZZ_SECONDS ?= 20
SCREEN    ?= vga16
PORT      ?=

.PHONY: all build release bootstrap demo gui test bench fuzz windows install package docs clean

all: build

# bootstrap: every group; bootstrap-GROUP: one (native, windows, wine, fuzz, package).
bootstrap:
	@scripts/bootstrap
bootstrap-%:
	@scripts/bootstrap $*

$(BUILD)/CMakeCache.txt: | bootstrap-native
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Debug >/dev/null

build: bootstrap-native $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

$(RELEASE)/CMakeCache.txt: | bootstrap-native
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release >/dev/null

release: bootstrap-native $(RELEASE)/CMakeCache.txt
	cmake --build $(RELEASE) -j $(JOBS)

$(WIN64)/CMakeCache.txt: | bootstrap-windows
	cmake -S . -B $(WIN64) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake >/dev/null

$(WIN32)/CMakeCache.txt: | bootstrap-windows
	cmake -S . -B $(WIN32) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake >/dev/null

windows: bootstrap-windows $(WIN64)/CMakeCache.txt $(WIN32)/CMakeCache.txt
	cmake --build $(WIN64) -j $(JOBS)
	cmake --build $(WIN32) -j $(JOBS)

demo: build
	@scripts/demo $(BUILD) $(SCREEN)

gui: build windows bootstrap-wine
	@scripts/gui $(BUILD) $(WIN64) "$(PORT)" $(SCREEN)

install: release
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE) --prefix "$(PREFIX)"

# The package build: Release, installed under /usr, with Debian's hardening flags.
BUILDFLAGS := DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
$(PKGBUILD)/CMakeCache.txt: | bootstrap-native
	cmake -S . -B $(PKGBUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
	  -DQUORLEN1_TESTS=OFF \
	  "-DCMAKE_CXX_FLAGS=$$($(BUILDFLAGS) CPPFLAGS) $$($(BUILDFLAGS) CXXFLAGS)" \
	  "-DCMAKE_EXE_LINKER_FLAGS=$$($(BUILDFLAGS) LDFLAGS)" >/dev/null

package: bootstrap-native bootstrap-package $(PKGBUILD)/CMakeCache.txt windows
	cmake --build $(PKGBUILD) -j $(JOBS)
	@mkdir -p $(DIST)
	cd $(PKGBUILD) && cpack -G DEB -B $(CURDIR)/$(DIST) >/dev/null
	cd $(WIN64) && cpack -G ZIP -B $(CURDIR)/$(DIST) >/dev/null
	cd $(WIN32) && cpack -G ZIP -B $(CURDIR)/$(DIST) >/dev/null
	@rm -rf $(DIST)/_CPack_Packages
	lintian --fail-on error $(DIST)/quorlen1_*.deb
	@ls -1 $(DIST)/*.deb $(DIST)/*.zip

# The README's pictures: what make demo paints, and the dialog after a capture
# of the same emulated board under Wine.
docs: build windows bootstrap-wine
	@scripts/docs $(BUILD) $(WIN64)

# The fuzzer runs for a bounded time first; ctest's summary stays the last word.
test: bootstrap build windows
	@$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=$(TEST_FUZZ_SECONDS)
	cd $(BUILD) && QUORLEN1_WIN64=$(CURDIR)/$(WIN64) ctest --output-on-failure -j $(JOBS)

bench: release
	@for b in $(RELEASE)/tests/bench/q1_bench_*; do echo "== $$b"; $$b; done

$(FUZZBUILD)/CMakeCache.txt: | bootstrap-native bootstrap-fuzz
	CXX=clang++ CC=clang cmake -S . -B $(FUZZBUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUORLEN1_FUZZ=ON >/dev/null

fuzz: bootstrap-native bootstrap-fuzz $(FUZZBUILD)/CMakeCache.txt
	cmake --build $(FUZZBUILD) -j $(JOBS) --target q1_fuzz_reply q1_fuzz_telnet
	@for f in reply telnet; do \
	  corpus=tests/fuzz/corpus; [ $$f = reply ] || corpus=tests/fuzz/corpus_$$f; \
	  mkdir -p $(FUZZBUILD)/corpus_$$f && cp -n $$corpus/* $(FUZZBUILD)/corpus_$$f/; \
	  if $(FUZZBUILD)/tests/fuzz/q1_fuzz_$$f -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	      $(FUZZBUILD)/corpus_$$f >$(FUZZBUILD)/fuzz_$$f.log 2>&1; then \
	    echo "fuzz $$f:"; grep -E '^(Done|stat::number_of_executed_units)' $(FUZZBUILD)/fuzz_$$f.log; \
	  else \
	    tail -n 60 $(FUZZBUILD)/fuzz_$$f.log; \
	    echo "fuzz: the $$f fuzzer found a fault (log: $(FUZZBUILD)/fuzz_$$f.log)"; exit 1; \
	  fi; \
	done
