#!/usr/bin/env bash
# Builds the WAV reader's libFuzzer harness with clang (installed first when
# missing) and runs it for a bounded time (seconds, default 60) on a seed
# corpus made from the test files. Fails on any finding: a crash, a sanitizer
# report, a hang or an allocation beyond the memory limit. Findings land in
# fuzz-corpus-work/ as crash-*, oom-*, timeout-* or leak-* files; each
# becomes a test case in a regression test in tests/wav/.
set -euo pipefail
seconds="${1:-60}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/fuzz"
work="$root/fuzz-corpus-work"
"$root/scripts/setup-debian.sh" clang libclang-rt-14-dev

# Presets are looked up in the current folder.
(cd "$root" && cmake --preset fuzz >/dev/null && cmake --build --preset fuzz)

mkdir -p "$work/corpus" "$work/findings"
cp "$root"/tests/wav/data/*.wav "$work/corpus/"

# The most an input of 64 KiB may make the reader allocate is about 12 MiB a
# channel (8-bit mono at 1000 Hz, 44 times longer at 44100 Hz), so a single
# allocation over 64 MiB is a finding; the RSS limit leaves room for the
# sanitizers' own bookkeeping.
# A small quarantine keeps ASan's own memory from growing towards that limit.
ASAN_OPTIONS="${ASAN_OPTIONS:-quarantine_size_mb=32}" "$build/fuzz/wav_fuzzer" "$work/corpus" \
    -max_total_time="$seconds" -rss_limit_mb=1024 -malloc_limit_mb=64 -timeout=10 \
    -max_len=65536 -artifact_prefix="$work/findings/" -print_final_stats=1
