#!/usr/bin/env bash
# The main job: installs what is missing, builds the Release plug-ins and
# installs them into this user's plug-in folders, then renders a demo clip
# through the installed VST3 into out/demo. It needs none of the test tools:
# the tests and benchmarks are configured out (scripts/test.sh turns them back
# on in the same tree).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build_dir=${SORVANE_BUILD_DIR:-build}
jobs=${SORVANE_JOBS:-$(nproc)}

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release \
    -DSORVANE_BUILD_TOOLS=ON -DSORVANE_BUILD_TESTS=OFF -DSORVANE_BUILD_BENCHMARKS=OFF
cmake --build "$build_dir" -j "$jobs" --target Sorvane_VST3 Sorvane_LV2 Sorvane_Standalone sorvane_presets

artefacts="$build_dir/Sorvane_artefacts/Release"
vst3_dir="$HOME/.vst3"
lv2_dir="$HOME/.lv2"
mkdir -p "$vst3_dir" "$lv2_dir"
preset_dir="$vst3_dir/presets/Sorvane Audio/Sorvane"
rm -rf "$vst3_dir/Sorvane.vst3" "$lv2_dir/Sorvane.lv2" "$preset_dir"
cp -r "$artefacts/VST3/Sorvane.vst3" "$vst3_dir/"
cp -r "$artefacts/LV2/Sorvane.lv2" "$lv2_dir/"
mkdir -p "$preset_dir"
cp "$build_dir"/presets/vst3/*.vstpreset "$preset_dir/"

echo
echo "Installed:"
echo "  VST3        $vst3_dir/Sorvane.vst3"
echo "  presets     $preset_dir"
echo "  LV2         $lv2_dir/Sorvane.lv2 (with its presets)"
echo "  Standalone  $(pwd)/$artefacts/Standalone/Sorvane"

# The demo: a dull clip, and the same clip through the VST3 just installed,
# with both spectra on one chart.
cmake --build "$build_dir" -j "$jobs" --target sorvane-render
renderer="$build_dir/tools/sorvane-render"
demo_dir=out/demo
mkdir -p "$demo_dir"
"$renderer" --make-demo "$demo_dir/demo-dry.wav"
"$renderer" --plugin "$vst3_dir/Sorvane.vst3" --input 3 --drive 85 --tone 95 --mix 70 --output -3 \
    --spectrum "$demo_dir/demo-spectrum.png" "$demo_dir/demo-dry.wav" "$demo_dir/demo-sorvane.wav"

echo
echo "Demo:"
echo "  before      $(pwd)/$demo_dir/demo-dry.wav"
echo "  after       $(pwd)/$demo_dir/demo-sorvane.wav"
echo "  spectrum    $(pwd)/$demo_dir/demo-spectrum.png"
