# make run  : install what is missing, build, start the program
# make test : the same set-up, then the lint gate and every test (native, web, end-to-end)
# make package: the same build, then the Debian package $(BUILD)/norvane_<version>_amd64.deb
# make lint : clang-format, clang-tidy, layer and empty-catch checks (and the web lint, if any)
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)

.PHONY: setup web build run demo package clean-install lint test test-native test-web test-e2e test-fuzz test-sanitize bench clean

setup:
	./scripts/setup.sh

web: setup
	cd web && npm run build

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: web $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/norvane

# The program against the fake exchange and fake account service on loopback.
demo: build
	./scripts/demo.sh $(BUILD)

# The program, its menu entry, icons and user service unit, with the run-time packages it needs
# as its dependencies; install it with `sudo apt install ./$(BUILD)/norvane_*.deb`.
package: build
	cd $(BUILD) && cpack -G DEB

# The package installed with apt on a clean Debian 12 root (debootstrap; root and the Debian
# mirror needed) and the installed program started there under Xvfb. Not part of `make test`.
clean-install: build
	./packaging/clean-install.sh $(BUILD)

lint: $(BUILD)/build.ninja
	JOBS=$(JOBS) ./scripts/lint.sh $(BUILD)

test: build
	$(MAKE) lint test-native test-web test-e2e test-fuzz

test-native:
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-web:
	cd web && npm test

test-e2e:
	./e2e/run.sh $(BUILD)

# The bridge message parser and the argument reader under libFuzzer, a bounded run per target.
test-fuzz:
	./fuzz/run.sh $(BUILD)

test-sanitize: web
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNORVANE_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

bench: web
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVANE_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)
	for b in $(BUILD)/bench_*; do [ -x "$$b" ] && "$$b"; done
	./bench/run_js_bench.sh $(BUILD)
	./bench/run_ccxt_bench.sh $(BUILD)
	./bench/run_gui_bench.sh $(BUILD)
	./bench/run_chart_bench.sh $(BUILD)
	./bench/run_engine_bench.sh $(BUILD)
	./bench/run_page_bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) web/dist
