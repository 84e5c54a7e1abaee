#!/usr/bin/env bash
# The instrumented runs, each in its own build directory:
#   build-asan  the whole in-process suite (sorvane_tests) under AddressSanitizer
#               and UndefinedBehaviorSanitizer, leaks reported by LeakSanitizer,
#               and the host-boundary tests on the instrumented bundles (damaged
#               saved states, blocks longer than announced and a huge announced
#               maximum through the VST3; through the LV2, damaged state
#               strings, a host that leaves a port unconnected, and long and
#               one-frame runs from a host that offers no feature; the LV2 UI
#               opened and closed many times, and instances made and destroyed
#               on several host threads while it is open);
#   build-tsan  the tests where threads meet (audio, message and automation
#               threads, instances built on several threads at once, the
#               editor while audio runs; the LV2 UI opened, idled and closed
#               while another thread runs the plug-in) under ThreadSanitizer.
# Any report fails the run. Called by scripts/test.sh after the main tests.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${SORVANE_JOBS:-$(nproc)}
asan_dir=${SORVANE_ASAN_DIR:-build-asan}
tsan_dir=${SORVANE_TSAN_DIR:-build-tsan}
suppressions="$(pwd)/tests/sanitizers"

# These builds carry debug line tables; ccache then keys its objects on the
# build directory too, unless told not to. Without it a clone in another folder
# (CI) would compile everything again.
export CCACHE_NOHASHDIR=true

# Optimised enough to run at a useful speed, with line tables for the reports.
configure() {
    cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
        -DSORVANE_SANITIZE="$2" -DSORVANE_BUILD_TESTS=ON -DSORVANE_BUILD_BENCHMARKS=OFF -DSORVANE_BUILD_TOOLS=OFF
}

run_tests() {
    local dir=$1
    shift
    (cd "$dir" && ../scripts/with-display.sh ctest --output-on-failure -j "$jobs" --timeout 900 "$@")
}

failed=()

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: the in-process suite"
SECONDS=0
configure "$asan_dir" address
cmake --build "$asan_dir" -j "$jobs" --target sorvane_tests sorvane_host_tests sorvane_lv2_tests sorvane_lv2_ui_tests
echo "(build: ${SECONDS} s)"

SECONDS=0
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$suppressions/ubsan.supp"
run_tests "$asan_dir" -L unit || failed+=(address)
run_tests "$asan_dir" -L host -R '^(DamagedState\.|Table/LongBlocks\.|Table/HugeAnnouncedBlock\.|Lv2State\.|Lv2Ports\.|Lv2Audio\.|Lv2Bypass\.|Lv2UiThreads\.)' || failed+=(address-hosted)
unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS
echo "(tests: ${SECONDS} s)"

echo "== ThreadSanitizer: the tests where threads meet"
SECONDS=0
configure "$tsan_dir" thread
cmake --build "$tsan_dir" -j "$jobs" --target sorvane_tests sorvane_lv2_ui_tests
echo "(build: ${SECONDS} s)"

SECONDS=0
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$suppressions/tsan.supp"
run_tests "$tsan_dir" -L unit -R '^(Table/Concurrency\.|ParameterRace\.|ConcurrentConstruction\.|Editor\.OpeningAndClosingWhileAudioRuns)' || failed+=(thread)
run_tests "$tsan_dir" -L host -R '^Lv2UiThreads\.OpenIdleCloseWhileAudioRuns$' || failed+=(thread-lv2-ui)
unset TSAN_OPTIONS
echo "(tests: ${SECONDS} s)"

if [ ${#failed[@]} -gt 0 ]; then
    echo "sanitizer runs with findings: ${failed[*]}"
    exit 1
fi
