#!/usr/bin/env bash
# Installs what is missing, builds the plug-in and every test suite (Release),
# and runs them all. Window tests run under a virtual X display.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh --tests

build_dir=${SORVANE_BUILD_DIR:-build}
jobs=${SORVANE_JOBS:-$(nproc)}

# Every part on, whatever scripts/build.sh left in the same tree.
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release \
    -DSORVANE_BUILD_TESTS=ON -DSORVANE_BUILD_BENCHMARKS=ON -DSORVANE_BUILD_TOOLS=ON
cmake --build "$build_dir" -j "$jobs"

cd "$build_dir"
../scripts/with-display.sh ctest --output-on-failure -j "$jobs" --timeout 900

# Then the instrumented runs, each in its own build directory: the sanitizers
# and the fuzzers. SORVANE_INSTRUMENTED=0 leaves them out of a quick local run.
if [ "${SORVANE_INSTRUMENTED:-1}" != 0 ]; then
    cd - > /dev/null
    scripts/sanitize.sh
    scripts/fuzz.sh
fi

# Then the aarch64 build under emulation, held bit for bit to this one (on an
# x86-64 machine). SORVANE_ARM64=0 leaves it out of a quick local run.
if [ "${SORVANE_ARM64:-1}" != 0 ]; then
    cd "$root"
    scripts/test-arm64.sh
fi

# Then the Windows build under Wine, held byte for byte to this one.
# SORVANE_WINDOWS=0 leaves it out of a quick local run.
if [ "${SORVANE_WINDOWS:-1}" != 0 ]; then
    cd "$root"
    scripts/test-windows.sh
fi
