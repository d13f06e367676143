# Thin wrapper over CMake presets. On a fresh Debian 12 machine every target
# installs what it is missing first: `make build` and `make demo` only what
# building and running needs, `make windows` the cross tools, `make fuzz` and
# `make bench` also the test tools, `make test` all of that with Wine and the
# real-kernel guests in one installation (scripts/bootstrap*.sh).
.PHONY: all fwsign bootstrap bootstrap-test bootstrap-windows-test build build-installing demo release test test-default test-asan test-windows test-realstack windows quick fuzz bench install clean

all: build

bootstrap:
	@sh scripts/bootstrap.sh build

bootstrap-test:
	@sh scripts/bootstrap.sh test

bootstrap-windows-test:
	@sh scripts/bootstrap-windows.sh test build-deps

build: bootstrap
	cmake --preset default
	cmake --build --preset default

# fwsign alone, for a maker trying a PKI and images (docs/makers-guide.md).
fwsign: bootstrap
	@sh scripts/quietly.sh build/fwsign-configure.log cmake --preset default
	cmake --build --preset default --target fwsign

# The main job: a whole update against the built-in simulated drive. The set-up
# and the build show their output only when they fail.
demo: bootstrap
	@sh scripts/quietly.sh build/demo-configure.log cmake --preset default
	@sh scripts/quietly.sh build/demo-build.log cmake --build --preset default --target korvel-sim-kt72m
	@./build/korvel-sim-kt72m --realtime --letter C=fixed --drive D=other --drive E --flash-ms 10000
	@echo "That drive was simulated; no real drive was touched. Next: build/korvel-sim-kt72m --help, --trace FILE, docs/developers-guide.md"

test: build-installing test-default test-asan test-windows test-realstack

# build/ is made while the rest of what make test needs installs beside it.
build-installing:
	@sh scripts/bootstrap.sh test-build
	@mkdir -p build
	@sh scripts/bootstrap.sh all > build/bootstrap-all.log 2>&1 & installing=$$!; \
	cmake --preset default && cmake --build --preset default; built=$$?; \
	if ! wait $$installing; then cat build/bootstrap-all.log; exit 1; fi; \
	cat build/bootstrap-all.log; exit $$built

test-default: build
	ctest --preset default -j2

test-asan:
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan -j2

# The Windows programs (i686 and x86_64), built with mingw-w64 and run under Wine
# in a fresh prefix inside each build tree. Needs the native build's images;
# building needs only the cross tools, the tests also Wine and GoogleTest.
windows: build
	sh scripts/bootstrap-windows.sh build build-deps
	for arch in i686 x86_64; do \
	  cmake --preset mingw-$$arch && cmake --build --preset mingw-$$arch || exit 1; \
	done
	@echo "The Windows programs: build-win32/ (i686, for 32- and 64-bit Windows) and build-win64/ (x86_64): korvel-kt72m.exe, korvel-rq35vw41.exe, chekval.exe"

test-windows: test-default bootstrap-windows-test windows
	for arch in i686 x86_64; do \
	  dir=build-win32; [ $$arch = x86_64 ] && dir=build-win64; \
	  sh scripts/wine-run.sh --stop $$dir/wineprefix 2>/dev/null || true; \
	  rm -rf $$dir/wineprefix $$dir/wineprefix.tmp $$dir/wineprefix.lock; \
	  ctest --preset mingw-$$arch -j2 || exit 1; \
	done

# Through a real kernel: the native programs, both Windows builds under Wine and
# sg3_utils against the drive model behind TCMU and tcm_loop or behind USB, in
# QEMU guests on Debian's kernel (software emulation). The download measured
# there against sg_write_buffer is a benchmark: make bench. Three guests at a
# time on two cores: a guest spends much of its time waiting for the drive's
# flashing, in real time.
test-realstack: bootstrap-windows-test windows
	sh scripts/bootstrap-realstack.sh
	sh tests/realstack/run-guest.sh --check
	ctest --preset realstack -j3

# Inner loop: rebuild and run the tests of the default tree, no set-up.
quick:
	cmake --build --preset default
	ctest --preset default -j2

# Both fuzz targets for ten minutes, side by side; corpora, findings and logs
# stay in build/tests/fuzz.
fuzz: bootstrap-test build
	sh scripts/fuzz.sh build/tests/fuzz 600

bench: bootstrap-test build
	sh bench/run.sh

# What a drive maker publishes (docs/makers-guide.md): build/release/ with the
# Linux packages, the Windows zip, the build record and their checksums. The
# maker's inputs come as variables (make release KORVEL_PKI_DIR=... ...), or
# from a vendor tree configured before; packaging/release.sh installs and
# fetches what it needs.
release:
	@sh packaging/release.sh

install: build
	cmake --install build

clean:
	rm -rf build build-asan build-win32 build-win64
