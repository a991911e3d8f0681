#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs all three at once for SECONDS (default 60), starting
# from the committed seed corpus. Fails on any crash, leak, sanitizer report or broken property;
# the input that did it is left in build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=build-fuzz
cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_input fuzz_image fuzz_audio >/dev/null
mkdir -p "$build/artifacts"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS=suppressions=$PWD/fuzz/lsan-suppressions.txt
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
pids=()
for target in input image audio; do
    # New inputs go to a working copy, so the committed corpus stays as it is.
    mkdir -p "$build/corpus-$target"
    "$build/fuzz_$target" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$target-" -max_len=8192 \
        "$build/corpus-$target" "fuzz/corpus/$target" >"$build/fuzz_$target.log" 2>&1 &
    pids+=($!)
done
failed=0
targets=(input image audio)
for i in 0 1 2; do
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
