#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) in build-fuzz and runs
# each for a bounded time, starting from its seed corpus in tests/fuzz/corpus.
# A crash, a sanitizer report or a broken invariant fails the run and leaves
# the input that did it in build-fuzz/findings. Called by scripts/test.sh.
#   SORVANE_FUZZ_SECONDS  time per target (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${SORVANE_JOBS:-$(nproc)}
seconds=${SORVANE_FUZZ_SECONDS:-60}
dir=${SORVANE_FUZZ_DIR:-build-fuzz}
targets=(StateFuzzer ParameterTextFuzzer)

# These builds carry debug line tables; ccache then keys its objects on the
# build directory too, unless told not to. Without it a clone in another folder
# (CI) would compile everything again.
export CCACHE_NOHASHDIR=true

SECONDS=0
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DSORVANE_SANITIZE=fuzzer -DSORVANE_BUILD_TESTS=ON -DSORVANE_BUILD_BENCHMARKS=OFF -DSORVANE_BUILD_TOOLS=OFF
cmake --build "$dir" -j "$jobs" --target "${targets[@]/#/sorvane_}"
echo "(build: ${SECONDS} s)"

mkdir -p "$dir/findings"
passed=0
failed=0

for target in "${targets[@]}"; do
    case $target in
        StateFuzzer)         seeds=tests/fuzz/corpus/state; max_len=4096 ;;
        ParameterTextFuzzer) seeds=tests/fuzz/corpus/text;  max_len=256 ;;
    esac

    # New inputs go to a scratch corpus in the build directory; the committed
    # seeds are only read.
    corpus="$dir/corpus/$target"
    mkdir -p "$corpus"
    log="$dir/findings/$target.log"

    echo "== $target: ${seconds} s"
    status=0
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$(pwd)/tests/sanitizers/ubsan.supp" \
        "$dir/tests/fuzz/sorvane_$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
        -dict=tests/fuzz/$target.dict -print_final_stats=1 -artifact_prefix="$dir/findings/$target-" \
        "$corpus" "$seeds" > "$log" 2>&1 || status=$?

    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    echo "$target: ${executions:-0} executions, corpus of $(find "$corpus" -type f | wc -l) inputs"

    if [ "$status" -ne 0 ]; then
        echo "$target FAILED (exit $status); the end of its log:"
        tail -n 60 "$log"
        failed=$((failed + 1))
    else
        passed=$((passed + 1))
    fi
done

echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
