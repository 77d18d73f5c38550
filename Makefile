# The project's two everyday commands: `make run` and `make test`. Each installs what is
# missing on a Debian 12 machine, configures into build/ and builds.

BUILD := build
JOBS := $(shell nproc 2>/dev/null || echo 2)
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

# ISA-L, the faster inflate engine, where Debian builds it; elsewhere zlib alone decodes.
ISAL_PACKAGES := $(if $(filter amd64 arm64,$(shell dpkg --print-architecture 2>/dev/null)),libisal-dev)
# libdeflate, the faster deflate engine for the Default and Max levels; without it zlib
# compresses.
LIBDEFLATE_PACKAGES := libdeflate-dev
# What each command needs, so that `make run` installs only what building and showing the
# window takes: the build tools, zlib (with ISA-L and libdeflate), Qt, the font the form is
# drawn in and the renderer of its pictures.
RUN_PACKAGES := cmake make g++ pkg-config zlib1g-dev $(ISAL_PACKAGES) $(LIBDEFLATE_PACKAGES) qt6-base-dev libgl-dev \
                fonts-liberation librsvg2-bin
# The desktop the real-input suites drive the program on: a virtual display with a window
# manager, input through the X server, and (Linux) a private session bus with the
# accessibility bus and its Python bindings; python-xlib for the drag source, the screenshots
# and the keyboard settings; gdb, which holds a command part-way for the progress suite.
REALINPUT_PACKAGES := python3 xvfb xauth x11-utils openbox xdotool python3-xlib gdb
# The plain suites of the inner loop: GoogleTest, the peer tools the tests restore with
# (pigz, zlib-flate, Python's zlib), and strace (which records the file operations the
# power-cut states are built from).
INNER_PACKAGES := $(RUN_PACKAGES) libgtest-dev pigz qpdf python3 gzip strace
# What building the Debian package takes, and no more: the program's build, and dpkg-dev,
# whose dpkg-shlibdeps names the libraries the package depends on (with file, which tells it
# the programs). None of the test suites' packages: a packager runs no suite.
PACKAGE_PACKAGES := $(RUN_PACKAGES) dpkg-dev file
# Every Linux suite: those, the tools that build and check the Debian package, and the
# real-input desktop.
CHECK_PACKAGES := $(INNER_PACKAGES) dpkg-dev lintian desktop-file-utils appstream xvfb xauth \
                  x11-utils $(REALINPUT_PACKAGES) dbus-daemon at-spi2-core python3-pyatspi \
                  gir1.2-atspi-2.0
# The Windows program and its suites: the cross compiler, zlib for it, GoogleTest's sources,
# the picture converter, the installer's builder and reader, and Wine on a virtual display
# (and on the real-input desktop, whose xdotool also drives the installed program). Its
# engines are built from Debian's source packages of the Linux build's libdeflate-dev and
# libisal-dev (installed for their versions and the equal-bytes test), with dpkg-source to
# unpack them and nasm for ISA-L's assembly.
WINDOWS_PACKAGES := cmake make python3 librsvg2-bin g++-mingw-w64-x86-64 libz-mingw-w64-dev googletest \
                    wixl msitools wine wine64 xvfb xauth $(REALINPUT_PACKAGES) \
                    dpkg-dev nasm $(LIBDEFLATE_PACKAGES) $(ISAL_PACKAGES)
# The fuzzing compiler and its runtime.
FUZZ_PACKAGES := cmake make pkg-config zlib1g-dev $(ISAL_PACKAGES) $(LIBDEFLATE_PACKAGES) clang libclang-rt-dev
# The benchmark's contenders, beside what building the program takes.
BENCH_PACKAGES := $(RUN_PACKAGES) pigz qpdf

# How long each fuzz target runs: briefly in `make test`, long in `make fuzz`.
TEST_FUZZ_SECONDS ?= 45
FUZZ_SECONDS ?= 1800

.PHONY: install package all deps-run deps-inner deps-check deps-package deps-windows deps-fuzz deps-bench build \
        build-inner check test \
        test-sanitized test-windows windows program run bench bench-scaling bench-windows fuzz \
        clean

all: build

# Installs whichever of $(1) is missing.
define install_missing
	@missing=$$(for p in $(1); do dpkg -s $$p >/dev/null 2>&1 || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) apt-get update -qq && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	fi
endef

deps-run:
	$(call install_missing,$(RUN_PACKAGES))
deps-inner:
	$(call install_missing,$(INNER_PACKAGES))
deps-check:
	$(call install_missing,$(CHECK_PACKAGES))
deps-package:
	$(call install_missing,$(PACKAGE_PACKAGES))
deps-windows:
	$(call install_missing,$(WINDOWS_PACKAGES))
deps-fuzz:
	$(call install_missing,$(FUZZ_PACKAGES))
deps-bench:
	$(call install_missing,$(BENCH_PACKAGES))

# The program and its tests. Configured every time with the tests on, so that a build/ first
# made by `make run` (tests off, GoogleTest not yet installed) gains them.
define configure_and_build
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON >/dev/null
	cmake --build $(BUILD) -j$(JOBS)
endef
build: deps-check
	$(configure_and_build)
build-inner: deps-inner
	$(configure_and_build)

# The inner loop: build/ and its plain suites, with only what they need installed. What it
# leaves to `make test` carries a label beginning `full-` (tests/CMakeLists.txt says which and
# why).
check: build-inner
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j$(JOBS) -LE '^full-'

# Every test, then every test again under AddressSanitizer and UndefinedBehaviorSanitizer,
# then the Windows suites under Wine, then a short run of each fuzz target.
test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j$(JOBS)
	$(MAKE) --no-print-directory test-sanitized
	$(MAKE) --no-print-directory test-windows
	$(MAKE) --no-print-directory deps-fuzz
	bash fuzz/run.sh $(CURDIR)/$(BUILD)-fuzz $(TEST_FUZZ_SECONDS)

# The file of 4 GiB is left to the plain build: under the sanitizers it only takes longer.
test-sanitized: deps-check
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Debug -DZLIBCOMPRESS_SANITIZE=ON
	cmake --build $(BUILD)-asan -j$(JOBS)
	cd $(BUILD)-asan && QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1 \
	  ctest --output-on-failure -j$(JOBS) -LE '^full-slow$$'

# The native Windows program, cross-compiled: build-windows/window/zlibcompress.exe, the
# portable zip and the installer (build-windows/zlibcompress-VERSION-x64.msi).
# libdeflate and ISA-L are built once into build-windows/engines (cmake/windows-engines.sh)
# and kept there for later runs.
windows: deps-windows
	JOBS=$(JOBS) bash cmake/windows-engines.sh $(CURDIR)/$(BUILD)-windows/engines \
	  "$$(dpkg-query -W -f '$${source:Version}' libdeflate-dev)" \
	  "$$(dpkg-query -W -f '$${source:Version}' libisal-dev)"
	cmake -S . -B $(BUILD)-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DZLIBCOMPRESS_WINDOWS_ENGINES=$(CURDIR)/$(BUILD)-windows/engines \
	  -DZLIBCOMPRESS_LINUX_PROGRAM=$(CURDIR)/$(BUILD)/window/zlibcompress
	cmake --build $(BUILD)-windows -j$(JOBS)

# The Windows suites and the real .exe driven end to end, under Wine on a virtual display;
# beside the Linux program, whose bytes the Windows build's must equal.
WINE_ENV := WINEPREFIX=$(CURDIR)/$(BUILD)-windows/wineprefix WINEDEBUG=-all
test-windows: windows program
	cd $(BUILD)-windows && $(WINE_ENV) bash $(CURDIR)/tests/support/on_own_display.sh ctest --output-on-failure; \
	  status=$$?; $(WINE_ENV) wineserver -k 2>/dev/null; exit $$status

fuzz: deps-fuzz
	bash fuzz/run.sh $(CURDIR)/$(BUILD)-fuzz $(FUZZ_SECONDS)

# `make install PREFIX=/usr DESTDIR=/tmp/root`: the program, its desktop entry, icons,
# AppStream file and manual page.
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package, in build/. An existing build/ is kept as it is (with its tests, when
# `make check` made it); a new one is made without them, which is all a packager needs.
package: deps-package
	[ -f $(BUILD)/CMakeCache.txt ] || \
	  cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF
	cmake --build $(BUILD) -j$(JOBS)
	cd $(BUILD) && cpack -G DEB

# Only the Linux program: an existing build/ is kept as it is; a new one is made without the
# tests.
program: deps-run
	[ -f $(BUILD)/CMakeCache.txt ] || \
	  cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF
	cmake --build $(BUILD) -j$(JOBS) --target zlibcompress

# Only the window.
run: program
	./$(BUILD)/window/zlibcompress

bench: deps-bench
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DZLIBCOMPRESS_BENCH=ON -DBUILD_TESTING=OFF
	cmake --build $(BUILD)-bench -j$(JOBS)
	bash bench/run.sh $(BUILD)-bench

# The scaling table alone (`make bench` ends with it): this program and pigz pinned to 1, 2,
# 4, ... and all the cores.
bench-scaling: deps-bench
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DZLIBCOMPRESS_BENCH=ON -DBUILD_TESTING=OFF
	cmake --build $(BUILD)-bench -j$(JOBS)
	bash bench/run.sh $(BUILD)-bench 5 scaling

# The benchmark's codec rows of the Windows build under Wine beside the Linux build's, in one
# run on the same corpus, median of 5 (bench/windows_rows.py).
bench-windows: deps-bench windows
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DZLIBCOMPRESS_BENCH=ON -DBUILD_TESTING=OFF
	cmake --build $(BUILD)-bench -j$(JOBS) --target zlibcompress_codec_rows
	cmake -S . -B $(BUILD)-windows -DZLIBCOMPRESS_BENCH=ON >/dev/null
	cmake --build $(BUILD)-windows -j$(JOBS) --target zlibcompress_codec_rows
	bash bench/corpus.sh bench/out/corpus.bin
	@echo "Machine: $$(nproc) cores, $$(free -g | awk '/Mem:/ {print $$2}') GiB; Wine $$(wine --version 2>/dev/null)"
	@echo "Load average at the start: $$(cut -d' ' -f1-3 /proc/loadavg)"
	$(WINE_ENV) python3 bench/windows_rows.py $(BUILD)-bench/bench/zlibcompress_codec_rows \
	  $(BUILD)-windows/bench/zlibcompress_codec_rows.exe bench/out/corpus.bin bench/out 5
	@echo "Load average at the end: $$(cut -d' ' -f1-3 /proc/loadavg)"

clean:
	rm -rf $(BUILD) $(BUILD)-bench $(BUILD)-asan $(BUILD)-fuzz $(BUILD)-windows
