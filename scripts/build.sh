#!/usr/bin/env bash
# Configures and builds the Release tree in build/: the VST3 plug-in, the
# standalone program, the tests and the benchmarks.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

# Paths relative to the checkout, so a fresh clone reuses the compiler cache.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1

jobs="$(nproc)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELTRO_BUILD_BENCHMARKS=ON "$@"
cmake --build build -j "$jobs"
