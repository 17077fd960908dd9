#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the unit
# tests (engine, processor, editor), the VST3 bundle in a host, the standalone
# program under Xvfb, the unit, stress and host tests again under
# AddressSanitizer and UBSan, the stress tests under ThreadSanitizer and the
# fuzzers.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash scripts/setup.sh
bash scripts/build.sh

export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
jobs="$(nproc)"

# Twice as many test processes as cores: some wait (for Xvfb, for the
# standalone program to start), and crowding them shows up any path that two
# test processes would share.
echo "== unit, host and standalone tests"
ctest --test-dir build -j "$((2 * jobs))" --output-on-failure --timeout 900

# clang, as for the fuzzers: it builds these trees in about half the time GCC
# takes, mostly through its cheaper precompiled headers. Every test program of
# the tree, so a plain ctest in build-asan runs them all; the sanitizer
# options are built into them (tests/support/SanitizerOptions.cpp).
echo "== unit, stress and host tests under AddressSanitizer and UBSan"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELTRO_SANITIZER=address \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ > /dev/null
cmake --build build-asan -j "$jobs" --target engine_tests processor_tests editor_tests stress_tests vst3_host_tests
ctest --test-dir build-asan -j "$jobs" --output-on-failure --timeout 900

echo "== stress tests under ThreadSanitizer"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELTRO_SANITIZER=thread \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ > /dev/null
cmake --build build-tsan -j "$jobs" --target stress_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" build-tsan/tests/stress_tests

echo "== fuzzers (AddressSanitizer, UBSan)"
bash scripts/fuzz.sh 60
