#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang (installed first when missing)
# and runs them side by side for a bounded time (seconds, default 60), each
# on a seed corpus made from the test files and the kept regression inputs:
# wav_fuzzer, the WAV reader and decoder, run_fuzzer, a whole scramble past
# the reader, and file_fuzzer, the command line on a real file of any format
# (fuzz/harness.h). Fails on any finding: a crash, a broken
# promise, a sanitizer report, a hang or an allocation beyond the memory
# limit. Findings land in fuzz-corpus-work/<fuzzer>/findings/ as crash-*,
# oom-*, timeout-* or leak-* files; each is kept in tests/fuzz/regressions/
# (its README says how), which the regression test runs through every
# harness in every build.
set -euo pipefail
seconds="${1:-60}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/fuzz"
work="$root/fuzz-corpus-work"
"$root/scripts/setup-debian.sh" clang libclang-rt-14-dev

# Presets are looked up in the current folder.
(cd "$root" && cmake --preset fuzz >/dev/null && cmake --build --preset fuzz)
# The fuzzers the build made, as fuzz/CMakeLists.txt lists them.
mapfile -t fuzzers <"$build/fuzz/fuzzers.txt"

# The most an input of 64 KiB may make the reader allocate is about 12 MiB a
# channel (8-bit mono at 1000 Hz, 44 times longer at 44100 Hz), and a scramble
# holds no single buffer larger than that, so a single allocation over 64 MiB
# is a finding; the RSS limit leaves room for the sanitizers' own bookkeeping.
# A small quarantine keeps ASan's own memory from growing towards that limit.
export ASAN_OPTIONS="${ASAN_OPTIONS:-quarantine_size_mb=32}"
# Leaks of libsndfile's decoders, which are not ours to fix.
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/tests/fuzz/lsan.supp:print_suppressions=0}"
pids=()
for fuzzer in "${fuzzers[@]}"; do
    mkdir -p "$work/$fuzzer/corpus" "$work/$fuzzer/findings"
    cp "$root"/tests/wav/data/*.wav "$work/$fuzzer/corpus/"
    # The file harness reads every format.
    if [ "$fuzzer" = file_fuzzer ]; then
        find "$root/tests/wav/data" -type f ! -name '*.wav' ! -name '*.s16' \
            -exec cp {} "$work/$fuzzer/corpus/" \;
    fi
    find "$root/tests/fuzz/regressions" -type f ! -name README.md \
        -exec cp {} "$work/$fuzzer/corpus/" \;
    "$build/fuzz/$fuzzer" "$work/$fuzzer/corpus" \
        -max_total_time="$seconds" -rss_limit_mb=1024 -malloc_limit_mb=64 -timeout=10 \
        -max_len=65536 -artifact_prefix="$work/$fuzzer/findings/" -print_final_stats=1 \
        >"$work/$fuzzer.log" 2>&1 &
    pids+=($!)
done

failed=0
for i in "${!fuzzers[@]}"; do
    status=0
    wait "${pids[$i]}" || status=$?
    echo "== ${fuzzers[$i]}"
    if [ "$status" -eq 0 ]; then
        grep -E '^(Done|stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb))' \
            "$work/${fuzzers[$i]}.log"
    else
        tail -n 60 "$work/${fuzzers[$i]}.log"
        echo "fuzz.sh: ${fuzzers[$i]} failed (status $status); findings in $work/${fuzzers[$i]}/findings/" >&2
        failed=1
    fi
done
exit "$failed"
