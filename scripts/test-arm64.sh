#!/usr/bin/env bash
# The aarch64 build, run under qemu's user mode and held to the x86-64 build
# on this machine, bit for bit. scripts/test.sh runs it after its own suites;
# SORVANE_ARM64=0 leaves it out of a quick local run. Emulation is slow, so
# these are the checks that prove the port, chosen to fit a CI run:
#
#   - the aarch64 build (scripts/build-arm64.sh);
#   - the in-process suite (the stages, the engine and its pipeline, the
#     processor, its state, hostile input and the recorded sound fingerprints,
#     on the NEON path and the plain one), all but the editor and the races;
#   - the demo clip and the harder signals (tests/crossarch/TestAudio.cpp)
#     through the aarch64 VST3 with the aarch64 sorvane-render, and through
#     the aarch64 LV2 with the aarch64 lilv harness, each against the x86-64
#     render of the same file by the same program (and the LV2 renders
#     against the x86-64 VST3 ones as well);
#   - the rounding sweep on every path over a spread of the 2^32 inputs (one
#     in every 1021, or SORVANE_SWEEP_STRIDE; the full sweep is
#     scripts/run-arm64.sh build-arm64/bench/sorvane_rounding_sweep);
#   - the arm64 Debian package, through the package test.
#
# Each step prints how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(uname -m)" != x86_64 ]; then
    echo "test-arm64.sh: this machine is $(uname -m); it holds a cross-built aarch64 build to an x86-64 one, so there is nothing to compare here."
    exit 0
fi

x86_build=${SORVANE_BUILD_DIR:-build}
arm_build=${SORVANE_ARM64_BUILD_DIR:-build-arm64}
jobs=${SORVANE_JOBS:-$(nproc)}
stride=${SORVANE_SWEEP_STRIDE:-1021}
run_arm64=scripts/run-arm64.sh

passed=0
failed=0
step_began=$SECONDS
total_began=$SECONDS

step() {
    echo
    echo "== arm64: $1"
    step_began=$SECONDS
}

step_done() {
    echo "   ($((SECONDS - step_began)) s)"
}

check() {   # NAME COMMAND...: one check, counted
    local name=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
        echo "   ok      $name"
    else
        failed=$((failed + 1))
        echo "   FAILED  $name"
    fi
}

step "build (scripts/build-arm64.sh)"
scripts/build-arm64.sh
step_done

step "the x86-64 programs to compare with"
cmake -S . -B "$x86_build" -DCMAKE_BUILD_TYPE=Release -DSORVANE_BUILD_TESTS=ON > /dev/null
cmake --build "$x86_build" -j "$jobs" --target Sorvane_VST3 Sorvane_LV2 sorvane-render sorvane_lv2_render sorvane_test_audio
step_done

#==============================================================================
step "in-process suites under qemu-aarch64"
# All but the editor's (they need a display) and the races between threads,
# whose timing emulation distorts.
check "in-process suites" "$run_arm64" "$arm_build/tests/sorvane_tests" --gtest_brief=1 \
    --gtest_filter='-Editor*:EditorTest*:ParameterRace*:Table/Concurrency*'
step_done

#==============================================================================
work="$arm_build/crosscheck"
rm -rf "$work"
mkdir -p "$work/signals" "$work/x86" "$work/arm64"

x86_render="$x86_build/tools/sorvane-render"
x86_vst3="$x86_build/Sorvane_artefacts/Release/VST3/Sorvane.vst3"
x86_lv2="$x86_build/Sorvane_artefacts/Release/LV2/Sorvane.lv2"
x86_lv2_render="$x86_build/tests/crossarch/sorvane_lv2_render"
test_audio="$x86_build/tests/crossarch/sorvane_test_audio"
arm_render="$arm_build/tools/sorvane-render"
arm_vst3="$arm_build/Sorvane_artefacts/Release/VST3/Sorvane.vst3"
arm_lv2="$arm_build/Sorvane_artefacts/Release/LV2/Sorvane.lv2"
arm_lv2_render="$arm_build/tests/crossarch/sorvane_lv2_render"

"$x86_render" --make-demo "$work/signals/demo.wav" > /dev/null
"$test_audio" write "$work/signals"

# NAME|INPUT|SETTINGS, in both formats' words: the renders every build is
# held to.
mapfile -t cases < <(grep -v '^#' tests/crossarch/render-cases.txt)

same_file() {   # A B
    cmp -s "$1" "$2" || { [ -e "$2" ] && "$test_audio" compare "$1" "$2"; return 1; }
}

same_samples() {   # A B, whatever wrote them
    "$test_audio" compare "$1" "$2" > /dev/null || { [ -e "$2" ] && "$test_audio" compare "$1" "$2"; return 1; }
}

quietly() {
    "$@" > /dev/null
}

# The VST3 renders are written as float, all but one: the demo clip at the
# bit depth it came in, as a user gets it.
step "VST3: aarch64 sorvane-render and bundle under qemu against x86-64"
n=0
for entry in "${cases[@]}" "demo clip, build.sh settings, 24-bit out|demo.wav|--input 3 --drive 85 --tone 95 --mix 70 --output -3|24-bit"; do
    IFS='|' read -r name input settings depth <<< "$entry"
    n=$((n + 1))
    read -ra args <<< "$settings"
    [ "$depth" = 24-bit ] || args+=(--float)
    in="$work/signals/$input" x86="$work/x86/vst3-$n.wav" arm="$work/arm64/vst3-$n.wav"
    quietly "$x86_render" --plugin "$x86_vst3" "${args[@]}" "$in" "$x86"
    check "$name: rendered" quietly "$run_arm64" "$arm_render" --plugin "$arm_vst3" "${args[@]}" "$in" "$arm"
    check "$name: identical" same_file "$x86" "$arm"
done
step_done

# Each against the x86-64 LV2 render, and against the x86-64 VST3 render too:
# one sound, whatever the format and the processor.
step "LV2: aarch64 lilv harness and bundle under qemu against x86-64"
n=0
for entry in "${cases[@]}"; do
    IFS='|' read -r name input settings <<< "$entry"
    n=$((n + 1))
    read -ra args <<< "$settings"
    in="$work/signals/$input" x86="$work/x86/lv2-$n.wav" arm="$work/arm64/lv2-$n.wav"
    "$x86_lv2_render" "$x86_lv2" "$in" "$x86" "${args[@]}"
    check "$name: rendered" "$run_arm64" "$arm_lv2_render" "$arm_lv2" "$in" "$arm" "${args[@]}"
    check "$name: identical to x86-64 LV2" same_file "$x86" "$arm"
    check "$name: identical to x86-64 VST3" same_samples "$work/x86/vst3-$n.wav" "$arm"
done
step_done

#==============================================================================
step "rounding sweep under qemu-aarch64, one input in every $stride"
check "exp and tanh correctly rounded on every path" "$run_arm64" "$arm_build/bench/sorvane_rounding_sweep" --stride "$stride"
step_done

step "the arm64 Debian package"
check "package test" "$run_arm64" "$arm_build/tests/render/sorvane_package_tests" --gtest_brief=1
ls "$arm_build"/sorvane_*_arm64.deb
step_done

echo
echo "arm64 checks took $((SECONDS - total_began)) s"
echo "arm64: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
