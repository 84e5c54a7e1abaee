#!/usr/bin/env bash
# Builds Sorvane for 64-bit ARM Linux (aarch64) into build-arm64/: the VST3
# and LV2 bundles with their presets, sorvane-render, the LV2 host harness,
# the in-process test suite, the rounding sweep and the Debian package
# (build-arm64/sorvane_1.3.0_arm64.deb).
#
# On an x86-64 Debian machine it cross-compiles: it installs Debian's
# g++-aarch64-linux-gnu, the :arm64 libraries through multiarch and qemu's
# user mode, and configures with cmake/Toolchain-aarch64-linux-gnu.cmake.
# Try the result with scripts/run-arm64.sh. On an arm64 machine the same
# command builds natively (as scripts/build.sh and scripts/test.sh do).
#
# SORVANE_ARM64_BUILD_DIR names another build folder; SORVANE_JOBS sets the
# number of parallel build jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${SORVANE_ARM64_BUILD_DIR:-build-arm64}
jobs=${SORVANE_JOBS:-$(nproc)}

scripts/install-deps.sh --arm64

if [ "$(uname -m)" = aarch64 ]; then
    cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release
else
    cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/Toolchain-aarch64-linux-gnu.cmake
fi

cmake --build "$build_dir" -j "$jobs" --target \
    Sorvane_VST3 Sorvane_LV2 sorvane_presets sorvane-render \
    sorvane_tests sorvane_lv2_render sorvane_test_audio sorvane_rounding_sweep sorvane_package_tests

# The package, from what was just built: the "package" target would first
# build every target in the tree, benchmarks and all.
(cd "$build_dir" && cpack -G DEB)
