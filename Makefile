# The two commands a newcomer needs: `make run` and `make test`.
BUILD      ?= build
JOBS       ?= $(shell nproc)
CMAKE_GEN  := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
CTEST_ARGS ?= --output-on-failure -j $(JOBS)

PREFIX     ?= /usr/local

.PHONY: run test deps build install deb build-asan build-tsan test-main test-asan test-tsan test-sources fuzz fuzz-onnx clean

# Starts the desktop program (the setup assistant on a first start).
run: build
	./$(BUILD)/src/app/kestrune

# kestrune and kestrune-cli into $(PREFIX)/bin, the desktop entry and the icon into $(PREFIX)/share
# (DESTDIR=… stages them elsewhere).
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# A Debian package of the same files under /usr, in $(BUILD)/.
deb: build
	cd $(BUILD) && cpack -G DEB

test: test-sources test-main test-asan test-tsan

# Checks of the sources themselves: the core's folders include each other one way only, and no
# co_await operand makes a temporary that GCC 12 destroys twice (the check is tested first).
test-sources: build
	scripts/check-core-layers
	tests/sources/coawait/check-coawait-temporaries.test
	scripts/check-coawait-temporaries $(BUILD)

deps:
	@scripts/install-deps

build: deps
	@[ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# Tests run inside a private D-Bus session with its own Secret Service (scripts/with-test-services).
SERVICES := $(CURDIR)/scripts/with-test-services

test-main: build
	cd $(BUILD) && $(SERVICES) ctest $(CTEST_ARGS)

# Core, platform and runtime tests once more under AddressSanitizer + UndefinedBehaviorSanitizer.
build-asan: deps
	@[ -f $(BUILD)-asan/CMakeCache.txt ] || cmake -S . -B $(BUILD)-asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DKESTRUNE_SANITIZE=address,undefined -DKESTRUNE_BUILD_PROGRAMS=OFF -DKESTRUNE_BUILD_BENCHMARKS=OFF \
	  "-DKESTRUNE_TEST_GLOBS=unit/core/*;unit/platform/*;unit/runtime/*"
	cmake --build $(BUILD)-asan -j $(JOBS)

test-asan: build-asan
	cd $(BUILD)-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 $(SERVICES) ctest $(CTEST_ARGS)

# The async layer, the coordinator and the runtime's worker pool under ThreadSanitizer.
# The folders are given at the first configuration too: the default set holds tests of the
# programs, which this build leaves out. The second call updates an existing build's list.
TSAN_TESTS := unit/core/async;unit/core/dictation;unit/runtime/parallel
build-tsan: deps
	@[ -f $(BUILD)-tsan/CMakeCache.txt ] || cmake -S . -B $(BUILD)-tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DKESTRUNE_SANITIZE=thread -DKESTRUNE_BUILD_PROGRAMS=OFF -DKESTRUNE_BUILD_BENCHMARKS=OFF \
	  "-DKESTRUNE_TEST_GLOBS=$(TSAN_TESTS)"
	@cmake -S . -B $(BUILD)-tsan "-DKESTRUNE_TEST_GLOBS=$(TSAN_TESTS)" >/dev/null
	cmake --build $(BUILD)-tsan -j $(JOBS)

# Qt Network's own thread takes its objects over under Qt's locks, which the sanitizer cannot see in
# an uninstrumented Qt; the one coordinator test that talks to a local server runs in the others.
test-tsan: build-tsan
	cd $(BUILD)-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp" \
	  ctest $(CTEST_ARGS) -E '^core/dictation[.]ProductAdaptersTest[.]'

# Fuzzes the model container reader with libFuzzer (clang, AddressSanitizer + UBSan), starting from
# the seed corpus; new inputs it finds go to $(BUILD)-fuzz/corpus. Not part of `make test`.
FUZZ_CXX  ?= clang++-14
FUZZ_TIME ?= 600
fuzz: deps
	@mkdir -p $(BUILD)-fuzz/corpus
	$(FUZZ_CXX) -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
	  -Isrc fuzz/fuzz_ggml_reader.cpp src/runtime/ggml/*.cpp src/runtime/tensor/TensorType.cpp \
	  -o $(BUILD)-fuzz/fuzz_ggml_reader
	$(BUILD)-fuzz/fuzz_ggml_reader -max_total_time=$(FUZZ_TIME) -rss_limit_mb=2048 \
	  $(BUILD)-fuzz/corpus fuzz/corpus

# Fuzzes the ONNX reader and the speaker network's weight binding the same way, from seeds written
# by the tests' ONNX writer.
ONNX_FUZZ := $(BUILD)-fuzz/onnx
fuzz-onnx: deps
	@mkdir -p $(ONNX_FUZZ)/corpus $(ONNX_FUZZ)/seeds
	$(FUZZ_CXX) -std=c++20 -O1 -Itests fuzz/make_onnx_seeds.cpp -o $(ONNX_FUZZ)/make_onnx_seeds
	$(ONNX_FUZZ)/make_onnx_seeds $(ONNX_FUZZ)/seeds
	$(FUZZ_CXX) -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
	  -Isrc fuzz/fuzz_onnx_reader.cpp src/runtime/onnx/*.cpp src/runtime/speaker/ResNetWeights.cpp \
	  src/runtime/ggml/ModelBytes.cpp -o $(ONNX_FUZZ)/fuzz_onnx_reader
	$(ONNX_FUZZ)/fuzz_onnx_reader -max_total_time=$(FUZZ_TIME) -rss_limit_mb=2048 $(ONNX_FUZZ)/corpus $(ONNX_FUZZ)/seeds

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan $(BUILD)-fuzz
