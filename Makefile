# make test  - install what is missing, build with the sanitizers, run every test
# make run   - install what is missing, build the two programs optimised (build-run/), start the backup wizard
# make build - install what is missing and build
# make bench - optimised build of the benchmarks in build-release/
# make fuzz  - libFuzzer run of the zip reader for FUZZ_SECONDS (clang)

BUILD   ?= build
RELEASE ?= build-release
RUN     ?= build-run
JOBS    ?= $(shell nproc)
FUZZ_SECONDS ?= 45

# One compiler cache for every clone and worktree: paths below the checkout are hashed relative
# to it, and the build folder's own path is left out of the hash.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
# A miss compiles once: the dependencies come from the compiler's own list (-MD), not from a
# separate run of the preprocessor.
export CCACHE_DEPEND := 1

.PHONY: deps configure build test run bench fuzz clean

deps:
	scripts/install-deps
	scripts/fetch-fixtures

# Line tables (-g1) are all that sanitizer reports need; full debug information costs a third of
# the compile time. Configure a folder of your own with -g for a debugger session.
configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" \
	      -DCMAKE_C_FLAGS_DEBUG="-g1 -O1" -DQUOR_SANITIZE=ON -DQUOR_BENCH=OFF -DQUOR_RESTORE_JOBS=$(JOBS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 120

# The two programs only, optimised, in their own build folder; nothing is relinked when nothing changed.
run: deps
	test -f $(RUN)/CMakeCache.txt || cmake -S . -B $(RUN) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	      -DQUOR_SANITIZE=OFF -DQUOR_BENCH=OFF -DQUOR_TESTS=OFF
	cmake --build $(RUN) -j $(JOBS) --target QuorvaneBackup TransferSetup
	$(RUN)/migration/QuorvaneBackup

bench: deps
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUOR_SANITIZE=OFF -DQUOR_BENCH=ON
	cmake --build $(RELEASE) -j $(JOBS)

fuzz: deps
	scripts/fuzz-zip $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(RELEASE) $(RUN) build-fuzz
