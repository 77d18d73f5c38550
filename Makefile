# The project's two everyday commands: `make run` and `make test`. Each installs what is
# missing on a Debian 12 machine, configures into build/ and builds.

BUILD := build
JOBS := $(shell nproc 2>/dev/null || echo 2)
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

# Build tools and libraries, the fuzzing compiler, then the peer tools and the display server
# the tests use.
PACKAGES := cmake make g++ pkg-config zlib1g-dev libgtest-dev libbenchmark-dev \
            qt6-base-dev libgl-dev fonts-liberation clang libclang-rt-dev \
            pigz qpdf python3 gzip xvfb xauth time \
            g++-mingw-w64-x86-64 libz-mingw-w64-dev googletest wine wine64

# How long each fuzz target runs: briefly in `make test`, long in `make fuzz`.
TEST_FUZZ_SECONDS ?= 45
FUZZ_SECONDS ?= 1800

.PHONY: all deps configure build test test-sanitized test-windows windows run bench fuzz clean

all: build

deps:
	@missing=$$(for p in $(PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) apt-get update -qq && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	fi

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

configure: deps $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j$(JOBS)

# Every test, then every test again under AddressSanitizer and UndefinedBehaviorSanitizer,
# then a short run of each fuzz target.
test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j$(JOBS)
	$(MAKE) --no-print-directory test-sanitized
	$(MAKE) --no-print-directory test-windows
	bash fuzz/run.sh $(CURDIR)/$(BUILD)-fuzz $(TEST_FUZZ_SECONDS)

# The file of 4 GiB is left to the plain build: under the sanitizers it only takes longer.
test-sanitized: deps
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Debug -DZLIBCOMPRESS_SANITIZE=ON
	cmake --build $(BUILD)-asan -j$(JOBS)
	cd $(BUILD)-asan && QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1 \
	  ctest --output-on-failure -j$(JOBS) -LE slow

# The native Windows program, cross-compiled: build-windows/window/zlibcompress.exe.
windows: deps
	cmake -S . -B $(BUILD)-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD)-windows -j$(JOBS)

# The Windows suites and the real .exe driven end to end, under Wine on a virtual display.
WINE_ENV := WINEPREFIX=$(CURDIR)/$(BUILD)-windows/wineprefix WINEDEBUG=-all
test-windows: windows
	cd $(BUILD)-windows && $(WINE_ENV) xvfb-run -a ctest --output-on-failure; \
	  status=$$?; $(WINE_ENV) wineserver -k 2>/dev/null; exit $$status

fuzz: deps
	bash fuzz/run.sh $(CURDIR)/$(BUILD)-fuzz $(FUZZ_SECONDS)

run: build
	./$(BUILD)/window/zlibcompress

bench: deps
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DZLIBCOMPRESS_BENCH=ON -DBUILD_TESTING=OFF
	cmake --build $(BUILD)-bench -j$(JOBS)
	bash bench/run.sh $(BUILD)-bench

clean:
	rm -rf $(BUILD) $(BUILD)-bench $(BUILD)-asan $(BUILD)-fuzz $(BUILD)-windows
