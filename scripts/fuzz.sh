#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UBSan) and runs
# each for the given number of seconds (default 60), all at once, starting from
# the small committed corpora. New inputs go to a scratch copy, so the
# committed corpora stay small.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
seconds="${1:-60}"

export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELTRO_SANITIZER=fuzz > /dev/null
targets=()
for source in tests/fuzz/*.cpp; do
    [ -e "$source" ] || continue
    targets+=("$(basename "$source" .cpp)")
done
if [ "${#targets[@]}" -eq 0 ]; then
    echo "no fuzz targets"
    exit 0
fi
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]}"

# Each fuzzer gets a home folder of its own (the profile fuzzer writes files
# under it), made by mktemp so no other process can have it.
homes=()
trap 'rm -rf "${homes[@]}"' EXIT
pids=()
for target in "${targets[@]}"; do
    scratch="build-fuzz/corpus/$target"
    rm -rf "$scratch" && mkdir -p "$scratch"
    [ -d "tests/fuzz/corpus/$target" ] && cp -r "tests/fuzz/corpus/$target/." "$scratch/"
    mkdir -p "build-fuzz/artifacts/$target"
    dictionary=()
    [ -f "tests/fuzz/$target.dict" ] && dictionary=(-dict="tests/fuzz/$target.dict")
    homes+=("$(mktemp -d "${TMPDIR:-/tmp}/keltro-fuzz-home.XXXXXX")")
    HOME="${homes[-1]}" "build-fuzz/tests/$target" -max_total_time="$seconds" -timeout=30 \
        -artifact_prefix="build-fuzz/artifacts/$target/" -print_final_stats=1 "${dictionary[@]}" "$scratch" \
        > "build-fuzz/$target.log" 2>&1 &
    pids+=($!)
done

status=0
for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then
        echo "${targets[$i]}: $(grep -E '^stat::number_of_executed_units' "build-fuzz/${targets[$i]}.log" || true)"
    else
        echo "${targets[$i]} FAILED:"; tail -n 60 "build-fuzz/${targets[$i]}.log"; status=1
    fi
done
exit "$status"
