#!/usr/bin/env bash
# The main job: installs what is missing, builds the Release plug-ins and
# installs them into this user's plug-in folders.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build_dir=${SORVANE_BUILD_DIR:-build}
jobs=${SORVANE_JOBS:-$(nproc)}

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir" -j "$jobs" --target Sorvane_VST3 Sorvane_LV2 Sorvane_Standalone

artefacts="$build_dir/Sorvane_artefacts/Release"
vst3_dir="$HOME/.vst3"
lv2_dir="$HOME/.lv2"
mkdir -p "$vst3_dir" "$lv2_dir"
rm -rf "$vst3_dir/Sorvane.vst3" "$lv2_dir/Sorvane.lv2"
cp -r "$artefacts/VST3/Sorvane.vst3" "$vst3_dir/"
cp -r "$artefacts/LV2/Sorvane.lv2" "$lv2_dir/"

echo
echo "Installed:"
echo "  VST3        $vst3_dir/Sorvane.vst3"
echo "  LV2         $lv2_dir/Sorvane.lv2"
echo "  Standalone  $(pwd)/$artefacts/Standalone/Sorvane"
