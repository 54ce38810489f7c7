# Quorlen1 — top-level entry points. Each target installs what it needs first
# (scripts/bootstrap is quiet and quick when everything is there).
#
#   make demo     capture the built-in emulated board: text on the terminal, demo.png
#   make gui      the Windows dialog under Wine against the emulated board as COM3
#                 (make gui PORT=/dev/ttyUSB0 for a real board, SCREEN=xga32 for another demo)
#   make view     quorlen1-view, the live viewer, against the emulated board
#                 (make view PORT=/dev/ttyUSB0 for a real board, SCREEN=xga32 for another demo)
#   make test     build everything and run every test
#   make bench    benchmarks (release build)
#   make fuzz     the reply, Telnet and expectation-file fuzzers under ASan/UBSan
#                 (FUZZ_SECONDS each, default 60)
#   make windows  quorlen1.exe for x86_64 and i686, with font and help beside it
#   make install  the Linux tools, font, manual pages and completions under PREFIX
#                 (default /usr/local; DESTDIR=DIR stages them there), and the Python
#                 package quorlen1 in the system Python's dist-packages under PREFIX
#   make wheel    build/release/dist/quorlen1-<version>-cp3X-...whl for the system Python
#   make package  build/dist/: the Debian packages quorlen1_<version>-<rev>_<arch>.deb,
#                 quorlen1-view_... and their -dbgsym (dpkg-buildpackage from debian/,
#                 lintian) and quorlen1-<version>-win64.zip / -win32.zip
#   make deb-chroot  the Debian packages built in a clean bookworm chroot, as an ordinary
#                 user with loopback only, as the build daemons build (build/chroot-dist)
#   make autopkgtest  the autopkgtests of debian/tests on make deb's packages, with
#                 the null virt server in a throwaway bookworm root (build/autopkgtest)
#   make docs     docs/demo.png, docs/dialog.png and docs/viewer.png, the README's pictures
#   make view     quorlen1-view against the emulated board (make view PORT=/dev/ttyUSB0)
#   make dist     build/dist/quorlen1-<version>.tar.gz, the source release (git archive of HEAD)
#
#   make uninstall  removes what make install put under PREFIX (from its install_manifest.txt)
#
# Each target asks scripts/bootstrap only for the package groups it needs.
#
# Builds are reproducible: file times in the packages and the help file come
# from SOURCE_DATE_EPOCH, by default the time of the last commit (in a source
# release, the time recorded in it by git archive).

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

ifeq ($(origin SOURCE_DATE_EPOCH),undefined)
  SOURCE_DATE_EPOCH := $(shell sed -n 's/^\([0-9][0-9]*\)$$/\1/p' cmake/source-date-epoch)
  ifeq ($(SOURCE_DATE_EPOCH),)
    SOURCE_DATE_EPOCH := $(shell git log -1 --format=%ct 2>/dev/null)
  endif
endif
ifeq ($(strip $(SOURCE_DATE_EPOCH)),)
$(error SOURCE_DATE_EPOCH: neither a git checkout nor a source release (cmake/source-date-epoch); set it)
endif
export SOURCE_DATE_EPOCH

.PHONY: all build release bootstrap viewer-configure python-configure wheel view demo gui test bench fuzz windows install uninstall deb deb-chroot autopkgtest package dist docs clean

all: build

# bootstrap: every group; bootstrap-GROUP: one (native, windows, wine, fuzz, package, viewer,
# python).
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

# Only the capture tool the demo runs is built for it.
demo: bootstrap-native $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target quorlen1-grab
	@scripts/demo $(BUILD) $(SCREEN)

# The viewer is built where Qt 6 is found: configure again once its packages are in.
viewer-configure: bootstrap-native bootstrap-viewer $(BUILD)/CMakeCache.txt
	@cmake -S . -B $(BUILD) >/dev/null

view: viewer-configure build
	@scripts/view $(BUILD) "$(PORT)" $(SCREEN)

gui: build windows bootstrap-wine
	@scripts/gui $(BUILD) $(WIN64) "$(PORT)" $(SCREEN)

# The Python package is built where pybind11 is found: configure again once it is in.
python-configure: bootstrap-native bootstrap-python $(RELEASE)/CMakeCache.txt
	@cmake -S . -B $(RELEASE) >/dev/null

install: python-configure release
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE) --prefix "$(PREFIX)"

# What the last make install wrote (with its DESTDIR), and the folders of its
# own it leaves empty; nothing else.
uninstall:
	@test -f $(RELEASE)/install_manifest.txt || \
	  { echo "uninstall: $(RELEASE)/install_manifest.txt missing: nothing was installed from this tree"; exit 1; }
	@while IFS= read -r f || [ -n "$$f" ]; do \
	  if [ -e "$$f" ] || [ -L "$$f" ]; then rm -f -- "$$f" && echo "removed $$f"; fi; \
	done < $(RELEASE)/install_manifest.txt
	@sed -n 's|/quorlen1/[^/]*$$|/quorlen1|p' $(RELEASE)/install_manifest.txt | sort -u | \
	  while IFS= read -r d; do rmdir -- "$$d" 2>/dev/null && echo "removed $$d/" || true; done
	@rm -f $(RELEASE)/install_manifest.txt

wheel: python-configure release
	cmake --build $(RELEASE) --target q1_python_wheel

# The Debian packages: the source package debian/ (of HEAD) makes from the
# source release (make dist, as quorlen1_<version>.orig.tar.gz), built as Debian
# builds it (dpkg-buildpackage, the tests run; dated by debian/changelog),
# checked with lintian, info tags shown (-I) and failing it as warnings do:
# each tag is mended or overridden with its reason in debian/; the .debs go to
# build/dist (make deb: only these).
# Then the Windows zips. DEB_BUILD_OPTIONS=nocheck leaves the tests out.
DEBSRC = $(PKGBUILD)/quorlen1-$(VERSION)
deb: bootstrap-native bootstrap-package bootstrap-viewer bootstrap-python dist
	rm -rf $(PKGBUILD) $(DIST)/*.deb
	@mkdir -p $(PKGBUILD)
	cp $(DIST)/quorlen1-$(VERSION).tar.gz $(PKGBUILD)/quorlen1_$(VERSION).orig.tar.gz
	tar -C $(PKGBUILD) -xzf $(PKGBUILD)/quorlen1_$(VERSION).orig.tar.gz
	git -c tar.umask=0022 archive --prefix=debian/ HEAD:debian | tar -C $(DEBSRC) -x
	cd $(DEBSRC) && env -u SOURCE_DATE_EPOCH \
	  DEB_BUILD_OPTIONS="parallel=$(JOBS) $(DEB_BUILD_OPTIONS)" dpkg-buildpackage -us -uc
	lintian -I --pedantic --fail-on error,warning,info,pedantic $(PKGBUILD)/*.changes
	cp $(PKGBUILD)/*.deb $(DIST)/

# The same source package built as Debian's build daemons build it
# (packaging/deb_chroot.sh): a clean bookworm chroot from the configured mirror,
# the Build-Depends alone, an ordinary user, loopback only. The chroots are kept
# in build/chroot-cache; the packages go to build/chroot-dist.
CHROOTSRC := build/chroot-source
deb-chroot: bootstrap-package dist
	rm -rf $(CHROOTSRC) && mkdir -p $(CHROOTSRC)
	cp $(DIST)/quorlen1-$(VERSION).tar.gz $(CHROOTSRC)/quorlen1_$(VERSION).orig.tar.gz
	tar -C $(CHROOTSRC) -xzf $(CHROOTSRC)/quorlen1_$(VERSION).orig.tar.gz
	git -c tar.umask=0022 archive --prefix=debian/ HEAD:debian | tar -C $(CHROOTSRC)/quorlen1-$(VERSION) -x
	cd $(CHROOTSRC) && dpkg-source -b quorlen1-$(VERSION) >/dev/null
	JOBS=$(JOBS) packaging/deb_chroot.sh $(CHROOTSRC)/quorlen1_*.dsc build/chroot-cache build/chroot-dist

# The autopkgtests (debian/tests) on the binary packages make deb built, as
# autopkgtest runs them (the null virt server), inside a throwaway bookworm
# root from the configured mirror (packaging/autopkgtest_chroot.sh): the
# packages and the tests' Depends are installed there, never on this machine.
# The bare root is shared with deb-chroot in build/chroot-cache.
autopkgtest: deb
	packaging/autopkgtest_chroot.sh build/chroot-cache build/autopkgtest $(PKGBUILD)/quorlen1_*.dsc \
	  $$(ls $(DIST)/*.deb | grep -v -- '-dbgsym_')

package: deb windows
	rm -f $(DIST)/*.zip
	cd $(WIN64) && umask 022 && cpack -G ZIP -B $(abspath $(DIST)) >/dev/null
	cd $(WIN32) && umask 022 && cpack -G ZIP -B $(abspath $(DIST)) >/dev/null
	@rm -rf $(DIST)/_CPack_Packages
	@ls -1 $(DIST)/*.deb $(DIST)/*.zip

# The README's pictures: what make demo paints, and the dialog after a capture
# of the same emulated board under Wine.
docs: viewer-configure build windows bootstrap-wine
	@scripts/docs $(BUILD) $(WIN64)

# The fuzzer runs for a bounded time first; ctest's summary stays the last word.
# The Wine groups run for both Windows builds. The i686 build's dialog groups
# (e2e.*.i686, about 160 s of test time) are left out below 4 jobs, where they
# would stretch the run by minutes: WINE32_E2E=yes runs them anyway, =no never.
WINE32_E2E ?= $(if $(filter 1 2 3,$(JOBS)),no,yes)
test: bootstrap viewer-configure build windows
	@$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=$(TEST_FUZZ_SECONDS)
	cd $(BUILD) && QUORLEN1_WIN64=$(CURDIR)/$(WIN64) QUORLEN1_WIN32=$(CURDIR)/$(WIN32) \
	  ctest --output-on-failure -j $(JOBS) $(if $(filter no,$(WINE32_E2E)),-E '^e2e\..*\.i686$$')

bench: release
	@for b in $(RELEASE)/tests/bench/q1_bench_*; do echo "== $$b"; $$b; done

$(FUZZBUILD)/CMakeCache.txt: | bootstrap-native bootstrap-fuzz
	CXX=clang++ CC=clang cmake -S . -B $(FUZZBUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUORLEN1_FUZZ=ON >/dev/null

fuzz: bootstrap-native bootstrap-fuzz $(FUZZBUILD)/CMakeCache.txt
	cmake --build $(FUZZBUILD) -j $(JOBS) --target q1_fuzz_reply q1_fuzz_telnet q1_fuzz_expect
	@for f in reply telnet expect; do \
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

# The source release: the committed tree of HEAD as quorlen1-<version>.tar.gz
# (git archive: no build output, file times of the commit, the commit's time
# recorded in cmake/source-date-epoch for builds from it; modes 0644 and 0755
# whatever the builder's umask; .gitattributes leaves out what is git's own).
VERSION = $(shell grep -m1 -oE 'VERSION [0-9]+\.[0-9]+\.[0-9]+' CMakeLists.txt | cut -d' ' -f2)
dist:
	@git rev-parse --git-dir >/dev/null 2>&1 || \
	  { echo "dist: not a git checkout; make dist runs in the project's repository"; exit 1; }
	@git diff --quiet HEAD -- || echo "dist: uncommitted changes are not in the release (it is made from HEAD)" >&2
	@mkdir -p $(DIST)
	git -c tar.umask=0022 archive --format=tar.gz --prefix=quorlen1-$(VERSION)/ \
	  -o $(DIST)/quorlen1-$(VERSION).tar.gz HEAD
	@echo $(DIST)/quorlen1-$(VERSION).tar.gz

clean:
	rm -rf build
