# Tarnbell: `make run` opens the window, `make test` runs every test. Both install what is missing.
JOBS ?= $(shell nproc)
WERROR ?= $(if $(CI),ON,OFF)
CMAKE_COMMON = -DTARNBELL_WERROR=$(WERROR)

.PHONY: all deps build run test soak package asan tsan bench demo fuzz format clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_COMMON)
	cmake --build build -j $(JOBS)

run: build
	./build/tarnbell

test: build
	ctest --test-dir build --output-on-failure -j $(JOBS) -LE soak

# A thousand production runs in one process, checking that nothing piles up (a few minutes).
soak: build
	ctest --test-dir build --output-on-failure -L soak

# A .deb of the program (CPack), its contents and maintainer scripts checked without installing.
package: build
	cmake --build build --target package
	scripts/check-package.sh build

# Address and undefined-behaviour sanitizers over the whole suite.
asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTARNBELL_SANITIZE=address \
	  -DTARNBELL_BUILD_BENCH=OFF $(CMAKE_COMMON)
	cmake --build build-asan -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure -j $(JOBS) -LE soak

# ThreadSanitizer over the toolkit-free suites (it cannot see inside an uninstrumented Qt).
tsan: deps
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DTARNBELL_SANITIZE=thread \
	  -DTARNBELL_BUILD_BENCH=OFF $(CMAKE_COMMON)
	cmake --build build-tsan -j $(JOBS)
	ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -L core

# A windowless upgrade against a simulated board in ./demo/ (no display, no board needed).
demo: deps
	CMAKE_ARGS="$(CMAKE_COMMON)" JOBS=$(JOBS) scripts/demo.sh

bench: deps
	cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release $(CMAKE_COMMON)
	cmake --build build-release -j $(JOBS)
	@for b in build-release/bench/*_bench; do [ -x "$$b" ] && "$$b" || exit 1; done

# libFuzzer over every parser of outside input, FUZZ_SECONDS each, one after another. Each target
# starts from its committed seeds (fuzz/corpus/<target>/, copied into build-fuzz so the tree is
# not written) and uses fuzz/<target>.dict when there is one. A crash leaves its input in
# build-fuzz/crashes/ and fails the run.
FUZZ_SECONDS ?= 30
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DTARNBELL_SANITIZE=fuzzer \
	  -DTARNBELL_BUILD_FUZZ=ON -DTARNBELL_BUILD_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS) --target tarnbell_fuzz_targets
	@mkdir -p build-fuzz/crashes
	@for f in build-fuzz/fuzz/*_fuzz; do name=$$(basename $$f _fuzz); \
	  corpus="build-fuzz/corpus/$$name"; mkdir -p "$$corpus"; \
	  if [ -d "fuzz/corpus/$$name" ]; then cp -n fuzz/corpus/$$name/* "$$corpus/"; fi; \
	  dict=""; if [ -f "fuzz/$$name.dict" ]; then dict="-dict=fuzz/$$name.dict"; fi; \
	  echo "fuzz: $$name for $(FUZZ_SECONDS) s"; \
	  "$$f" -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=build-fuzz/crashes/$$name- $$dict "$$corpus" 2>build-fuzz/$$name.log \
	    || { tail -n 60 build-fuzz/$$name.log; exit 1; }; \
	  grep -E '^#[0-9]+[[:space:]]+DONE' build-fuzz/$$name.log || tail -n 3 build-fuzz/$$name.log; \
	done

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build build-asan build-tsan build-release build-fuzz
