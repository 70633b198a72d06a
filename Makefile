# Quorvane — the commands of the README. Every target installs what it needs first.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

.PHONY: setup build test bench fuzz clean

setup:
	@bash scripts/setup

# The release build that make build, make install and make package share.
define release_build
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF
	cmake --build build -j $(JOBS)
endef

build: setup
	$(release_build)

test: setup
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_SANITIZE=ON
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS)

bench: setup
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF -DQV_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	bash scripts/run-bench build-bench/bench

# Whole photos: our photo path against the codec alone and against peer tools; writes
# docs/benchmarks.md, then the memory table of one photo (bench/photos/memory.py). BENCH_ARGS="--quick" for a subset, "--reps N" for more repetitions.
BENCH_ARGS ?=
.PHONY: bench-photos
bench-photos:
	@bash scripts/setup --bench
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF -DQV_BENCH=ON -DQV_GUI=OFF
	cmake --build build-bench -j $(JOBS) --target quorvane-batch qv-window-path
	/usr/bin/python3 bench/photos/run.py $(BENCH_ARGS)
	/usr/bin/python3 bench/photos/memory.py $(BENCH_ARGS)

fuzz: setup
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_FUZZ=ON \
	  -DCMAKE_CXX_COMPILER=clang++ -DQV_GUI=OFF
	cmake --build build-fuzz -j $(JOBS)
	bash scripts/run-fuzz build-fuzz/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build build-asan build-bench build-fuzz

.PHONY: run samples
samples: setup
	@bash samples/make-samples

# With a display the window starts on the samples; without one the batch tool converts them.
run: build samples
	@if [ -n "$${DISPLAY:-}" ] && [ -x build/bin/quorvane ]; then \
	  build/bin/quorvane samples/photos out; \
	else \
	  build/bin/quorvane-batch -r samples/photos out && echo "converted photos are in $$(pwd)/out"; \
	fi

# Installs both programs, their man pages, the help page, desktop entry, icons, bash completion and
# AppStream files (prefix: PREFIX, /usr/local). Installs only what the build needs, no test tools.
PREFIX ?= /usr/local
.PHONY: install
install:
	@bash scripts/setup --build-only
	$(release_build)
	cmake --install build --prefix "$(PREFIX)"

# Debian packages: build/quorvane-batch_<version>_<arch>.deb (no Qt) and build/quorvane_<version>_<arch>.deb.
.PHONY: package
package:
	@bash scripts/setup --package
	$(release_build)
	cd build && cpack -G DEB
