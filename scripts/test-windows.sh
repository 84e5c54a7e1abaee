#!/usr/bin/env bash
# The Windows build, run under Wine and held to the Linux build on this
# machine. scripts/test.sh runs it after its own suites; SORVANE_WINDOWS=0
# leaves it out of a quick local run. It builds the Linux programs to compare
# with, then the Windows build (scripts/build-windows.sh) told where they are,
# and runs ctest in the Windows build folder, with Wine as CMake's emulator for
# Windows programs and a virtual display:
#
#   - the in-process suites (stages, engine, processor, state, hostile input,
#     the editor, its window on the desktop checked by a screenshot, and the
#     recorded sound fingerprints on every instruction-set path this processor
#     has) and the hosted suites (the built Sorvane.vst3 loaded through JUCE's
#     VST3 hosting, its saved and damaged states, and the Linux build's
#     factory presets restored into it);
#   - every render of tests/crossarch/render-cases.txt through the Windows
#     sorvane-render.exe and bundle, byte for byte against the Linux ones;
#   - the factory presets, which hold the state each VST3 saves, the same
#     files from both builds.
#
# It prints how long each part took.
set -euo pipefail
cd "$(dirname "$0")/.."

export SORVANE_WINDOWS_BUILD_DIR=${SORVANE_WINDOWS_BUILD_DIR:-build-windows}
linux_build=${SORVANE_BUILD_DIR:-build}
jobs=${SORVANE_JOBS:-$(nproc)}
root=$(pwd)
began=$SECONDS

echo "== Windows: the Linux programs to compare with"
cmake -S . -B "$linux_build" -DCMAKE_BUILD_TYPE=Release -DSORVANE_BUILD_TESTS=ON > /dev/null
cmake --build "$linux_build" -j "$jobs" --target Sorvane_VST3 sorvane-render sorvane_presets sorvane_test_audio
linux_built=$SECONDS
echo "   ($((linux_built - began)) s)"

echo "== Windows: build (scripts/build-windows.sh)"
scripts/build-windows.sh -DSORVANE_LINUX_BUILD_DIR="$(cd "$linux_build" && pwd)"
built=$SECONDS
echo "   ($((built - linux_built)) s)"

echo "== Windows: ctest under Wine"
cd "$SORVANE_WINDOWS_BUILD_DIR"
"$root/scripts/with-display.sh" ctest --output-on-failure -j "$jobs" --timeout 900
echo "Windows checks took $((SECONDS - began)) s: Linux programs $((linux_built - began)) s, Windows build $((built - linux_built)) s, tests $((SECONDS - built)) s"
