#!/usr/bin/env bash
# Configures and builds the Release tree in build/: the VST3 plug-in, the
# standalone program and the tests. Arguments go to cmake, for example
# -DKELTRO_BUILD_BENCHMARKS=ON to build the benchmarks as well.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

# Paths relative to the checkout, so a fresh clone reuses the compiler cache.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1

jobs="$(nproc)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build build -j "$jobs"
