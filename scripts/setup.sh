#!/usr/bin/env bash
# Installs, with apt, whatever of the build and test dependencies is missing;
# with --benchmarks, the benchmarks' reference implementations as well.
# Safe to run again: it installs nothing when everything is present.
set -euo pipefail

packages=(
    # compilers and build
    cmake g++ ninja-build ccache pkg-config
    # the framework (its module sources carry the VST3 SDK) and JACK for the standalone program
    juce-modules-source libjack-jackd2-dev fonts-dejavu-core
    # a narrow bold face for the editor where its own face is missing
    fonts-liberation
    # expat, which parses project state and artist-profile files
    libexpat1-dev
    # tests: GoogleTest, Xvfb for the standalone check, clang's libFuzzer and sanitizers
    libgtest-dev xvfb xauth x11-apps x11-utils imagemagick clang libclang-rt-14-dev
)
if [ "${1:-}" = "--benchmarks" ]; then
    # Google Benchmark and the peers the benchmarks run beside our code
    packages+=(libbenchmark-dev libfftw3-dev libaubio-dev librubberband-dev liblilv-dev x42-plugins)
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
