#!/usr/bin/env bash
# One render through the Windows build under Wine, held to the same render
# through the Linux build, byte for byte:
#
#   same-render.sh LINUX_RENDER LINUX_VST3 WINDOWS_RENDER WINDOWS_VST3 TEST_AUDIO INPUT OUTPUT_DIR NAME [SETTINGS...]
#
# TEST_AUDIO (the Linux sorvane_test_audio) says where two renders part.
set -euo pipefail

linux_render=$1 linux_vst3=$2 windows_render=$3 windows_vst3=$4 test_audio=$5 input=$6 out=$7 name=$8
shift 8
run_windows=$(dirname "$0")/../../scripts/run-windows.sh

mkdir -p "$out"
"$linux_render" --plugin "$linux_vst3" "$@" "$input" "$out/$name-linux.wav" > /dev/null
"$run_windows" "$windows_render" --plugin "$windows_vst3" "$@" "$input" "$out/$name-windows.wav" > /dev/null

if ! cmp "$out/$name-linux.wav" "$out/$name-windows.wav"; then
    "$test_audio" compare "$out/$name-linux.wav" "$out/$name-windows.wav" || true
    exit 1
fi
echo "$name: the Windows render equals the Linux one byte for byte"
