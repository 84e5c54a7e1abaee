#!/usr/bin/env bash
# Redraws the README's figures from the built Sorvane.vst3:
#   docs/harmonics-vs-drive.png  harmonics 2 to 7 of a 1 kHz sine as Drive goes 0 to 100 %
#   docs/harmonics-vs-tone.png   the same as Tone goes 0 to 100 %
#   docs/preset-spectra.png      the demo clip's spectrum before and after each factory preset
# and prints what each factory preset measures on the demo clip and on the
# clip it is meant for (the numbers in the README's preset table).
#
# SORVANE_BUILD_DIR picks the build tree (default build/; configured here if
# it is not yet), SORVANE_JOBS the parallel build jobs (default: all cores).
# Only the VST3 and the measuring tool are built.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${SORVANE_BUILD_DIR:-build}
jobs=${SORVANE_JOBS:-$(nproc)}

scripts/install-deps.sh

if [ -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S . -B "$build_dir" -DSORVANE_BUILD_TOOLS=ON > /dev/null
else
    cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DSORVANE_BUILD_TOOLS=ON \
        -DSORVANE_BUILD_TESTS=OFF -DSORVANE_BUILD_BENCHMARKS=OFF > /dev/null
fi

cmake --build "$build_dir" -j "$jobs" --target Sorvane_VST3 sorvane-figures

build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
bundle="$build_dir/Sorvane_artefacts/${build_type:-Release}/VST3/Sorvane.vst3"

echo
"$build_dir/tools/sorvane-figures" --plugin "$bundle" --presets --figures docs
