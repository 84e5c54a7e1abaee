#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) in build-fuzz and runs
# them. A crash, a sanitizer report or a broken invariant fails the run and
# leaves the input that did it in build-fuzz/findings.
#
#   scripts/fuzz.sh                 the check CI runs, the same on every run:
#                                   each target replays its seed corpus
#                                   (tests/fuzz/corpus) and every past finding
#                                   (tests/fuzz/regressions), then fuzzes from
#                                   those seeds with a fixed seed for a fixed
#                                   number of runs.
#   scripts/fuzz.sh --explore [S]   open-ended search for developers: S seconds
#                                   per target (default 600) with a random seed,
#                                   the corpus growing in build-fuzz/corpus from
#                                   one run to the next. Copy anything it finds
#                                   into tests/fuzz/regressions/<kind>/ with a
#                                   name that says what it is, and mend it.
#
#   SORVANE_FUZZ_RUNS  inputs per target in the fixed check (default 200000)
#   SORVANE_FUZZ_SEED  the fixed check's seed (default 1)
set -euo pipefail
cd "$(dirname "$0")/.."

mode=check
seconds=600
if [ "${1:-}" = --explore ]; then
    mode=explore
    seconds=${2:-600}
elif [ $# -gt 0 ]; then
    echo "usage: scripts/fuzz.sh [--explore [seconds per target]]" >&2
    exit 2
fi

jobs=${SORVANE_JOBS:-$(nproc)}
runs=${SORVANE_FUZZ_RUNS:-200000}
seed=${SORVANE_FUZZ_SEED:-1}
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

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$(pwd)/tests/sanitizers/ubsan.supp"
mkdir -p "$dir/findings"
passed=0
failed=0

for target in "${targets[@]}"; do
    case $target in
        StateFuzzer)         kind=state; max_len=4096 ;;
        ParameterTextFuzzer) kind=text;  max_len=256 ;;
    esac

    seeds=(tests/fuzz/corpus/$kind)
    [ -d tests/fuzz/regressions/$kind ] && seeds+=(tests/fuzz/regressions/$kind)
    fuzzer=("$dir/tests/fuzz/sorvane_$target" -max_len="$max_len" -timeout=10 -dict=tests/fuzz/$target.dict
            -print_final_stats=1 -artifact_prefix="$dir/findings/$target-")
    log="$dir/findings/$target.log"
    status=0

    # libFuzzer runs every input of its corpus folders before it mutates any.
    # New inputs go to a corpus in the build directory; the committed ones are
    # only read. The fixed check starts from an empty one every time, so that
    # what it does depends on the repository alone.
    corpus="$dir/corpus/$target"
    [ "$mode" = check ] && rm -rf "$corpus"
    mkdir -p "$corpus"

    if [ "$mode" = check ]; then
        echo "== $target: the seed corpus and past findings, then $runs inputs from seed $seed"
        "${fuzzer[@]}" -runs="$runs" -seed="$seed" "$corpus" "${seeds[@]}" > "$log" 2>&1 || status=$?
    else
        echo "== $target: ${seconds} s from a random seed"
        "${fuzzer[@]}" -max_total_time="$seconds" -seed=0 "$corpus" "${seeds[@]}" > "$log" 2>&1 || status=$?
    fi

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
