#!/usr/bin/env bash
# Builds Sorvane for 64-bit Windows into build-windows/ with Debian's MinGW-w64
# cross compiler: the VST3 bundle with its factory presets, sorvane-render.exe,
# the in-process and hosted test suites, and the download,
# build-windows/Sorvane-1.3.0-windows-x64.zip. Nothing is left to install
# beside the bundle: the C++ runtime and the thread library are linked in.
#
# It installs the cross compiler, zlib for Windows and Wine through
# scripts/install-deps.sh --windows, and configures with
# cmake/Toolchain-x86_64-w64-mingw32.cmake. The build runs the Windows
# preset maker under Wine; try the result with scripts/run-windows.sh.
#
# SORVANE_WINDOWS_BUILD_DIR names another build folder; SORVANE_JOBS sets the
# number of parallel build jobs (default: all cores). Any arguments go to
# CMake's configuration (scripts/test-windows.sh passes the Linux build to
# compare with).
set -euo pipefail
cd "$(dirname "$0")/.."

export SORVANE_WINDOWS_BUILD_DIR=${SORVANE_WINDOWS_BUILD_DIR:-build-windows}
build_dir=$SORVANE_WINDOWS_BUILD_DIR
jobs=${SORVANE_JOBS:-$(nproc)}

scripts/install-deps.sh --windows

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/Toolchain-x86_64-w64-mingw32.cmake \
    -DSORVANE_BUILD_TESTS=ON -DSORVANE_BUILD_BENCHMARKS=OFF -DSORVANE_BUILD_TOOLS=ON "$@"

cmake --build "$build_dir" -j "$jobs" --target \
    Sorvane_VST3 sorvane_presets sorvane-render sorvane_tests sorvane_host_tests sorvane_windows_zip

echo
echo "Windows build: $build_dir/Sorvane_artefacts/Release/VST3/Sorvane.vst3"
ls -l "$build_dir"/Sorvane-*-windows-x64.zip
