#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs them side by side for SECONDS (default 60),
# starting from the committed seed corpus:
#   bash fuzz/run.sh [SECONDS] [TARGET...]      e.g. bash fuzz/run.sh 600 reader
# TARGET is input, image, audio, reader or nsf (default: all five). Each target runs on one core of
# those the script may use, in turn, so that it runs on one thread whatever the machine, and the
# targets do not take each other's cores where there are enough. Fails on any crash, leak,
# sanitizer report or broken property; the input that did it is left in build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=60
targets=()
for word in "$@"; do
    case $word in
        input | image | audio | reader | nsf) targets+=("$word") ;;
        *[!0-9]* | '') echo "fuzz/run.sh: not a target (input, image, audio, reader, nsf) or a number of seconds: $word" >&2; exit 2 ;;
        *) seconds=$word ;;
    esac
done
[ ${#targets[@]} -gt 0 ] || targets=(input image audio reader nsf)
build=build-fuzz
cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/fuzz_}" >/dev/null
mkdir -p "$build/artifacts"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS=suppressions=$PWD/fuzz/lsan-suppressions.txt
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The cores this script may run on, as taskset leaves them.
read -ra cores < <(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)))')
pids=()
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    # New inputs go to a working copy, so the committed corpus stays as it is.
    mkdir -p "$build/corpus-$target"
    taskset -c "${cores[$((i % ${#cores[@]}))]}" \
        "$build/fuzz_$target" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$target-" -max_len=8192 \
        "$build/corpus-$target" "fuzz/corpus/$target" >"$build/fuzz_$target.log" 2>&1 &
    pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    if wait "${pids[$i]}"; then
        echo "fuzz_$target: $(grep -E '^Done [0-9]+ runs' "$build/fuzz_$target.log")"
    else
        failed=1
        echo "fuzz_$target FAILED:" >&2
        tail -n 60 "$build/fuzz_$target.log" >&2
    fi
done
exit $failed
