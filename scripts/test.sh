#!/usr/bin/env bash
# Installs what is missing, builds the plug-in and every test suite (Release),
# and runs them all. Window tests run under a virtual X display.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# Each part says how long it took, so that a run's cost can be read from its log.
part_began=$SECONDS
took() {
    echo "== test.sh: $1 took $((SECONDS - part_began)) s"
    part_began=$SECONDS
}

scripts/install-deps.sh --tests
took "installing packages"

build_dir=${SORVANE_BUILD_DIR:-build}
jobs=${SORVANE_JOBS:-$(nproc)}

# Every part on, whatever scripts/build.sh left in the same tree.
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release \
    -DSORVANE_BUILD_TESTS=ON -DSORVANE_BUILD_BENCHMARKS=ON -DSORVANE_BUILD_TOOLS=ON
cmake --build "$build_dir" -j "$jobs"

cd "$build_dir"
../scripts/with-display.sh ctest --output-on-failure -j "$jobs" --timeout 900
took "the Linux build and its suites"

# Then the instrumented runs, each in its own build directory: the sanitizers
# and the fuzzers. SORVANE_INSTRUMENTED=0 leaves them out of a quick local run.
if [ "${SORVANE_INSTRUMENTED:-1}" != 0 ]; then
    cd - > /dev/null
    scripts/sanitize.sh
    took "the sanitizer builds and runs"
    scripts/fuzz.sh
    took "the fuzzers"
fi

# Then the aarch64 build under emulation, held bit for bit to this one (on an
# x86-64 machine). SORVANE_ARM64=0 leaves it out of a quick local run.
if [ "${SORVANE_ARM64:-1}" != 0 ]; then
    cd "$root"
    scripts/test-arm64.sh
    took "the arm64 checks"
fi

# Then the Windows build under Wine, held byte for byte to this one.
# SORVANE_WINDOWS=0 leaves it out of a quick local run.
if [ "${SORVANE_WINDOWS:-1}" != 0 ]; then
    cd "$root"
    scripts/test-windows.sh
fi
