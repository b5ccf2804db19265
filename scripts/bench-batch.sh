#!/usr/bin/env bash
# Measures a batch against the same rows run as separate commands:
#
#   scripts/bench-batch.sh [--rows N] [--alone M] [--runs R]
#
# The job of a corpus of noisy utterances: N rows (default 1000), each 5 s of
# 8-talker babble at 16 kHz mono, from four 3-minute speech-like recordings
# at 44.1 kHz stereo (made by gorblet_make_speech from examples/talk.wav).
# The batch (`--batch`, one process, every core) is timed whole; the
# separate commands are the batch's first M rows (default 100), each one
# `gorblet` process as a shell loop runs them one after another, their time
# scaled by N / M. Both run R times (default 3) side by side, alternately,
# after one untimed round of each that brings the inputs into the page
# cache; figures are medians. Peak memory is GNU time's peak resident
# memory of the batch, and the largest of the separate commands'. The rows
# run alone must be the batch's files, byte for byte.
#
# Prints a markdown table for the README, and each goal as met or NOT met:
# the batch at least 20 x as fast as the commands, and within 256 MiB plus
# the inputs' decoded size (16-bit stereo at 16 kHz, in scratch files).
rows=1000
alone=100
runs=3
source "$(dirname "$0")/bench-prologue.sh" --rows=rows:N --alone=alone:M --runs=runs:R -- "$@"
[ "$alone" -le "$rows" ] || { echo "bench-batch.sh: --alone must not exceed --rows" >&2; exit 2; }

scripts/setup-debian.sh time
source scripts/bench-build.sh
bench_folder "$build/data/batch"
for k in 1 2 3 4; do
    [ -f "voice$k.wav" ] && [ "voice$k.wav" -nt "$make_speech" ] ||
        "$make_speech" source.wav 3 "voice$k.wav" "$k" >/dev/null
done
{
    echo "output"
    for n in $(seq 1 "$rows"); do printf 'batch/%04d.wav\n' "$n"; done
} >jobs.csv

options=(-q -t 8 --rate 16000 --channels 1 -l 5)
inputs=(voice1.wav voice2.wav voice3.wav voice4.wav)
run_batch() {
    rm -rf batch && mkdir batch
    /usr/bin/time -f "%e %M" -o time.txt "$gorblet" "${options[@]}" --seed 1 --batch jobs.csv \
        "${inputs[@]}"
    cat time.txt
}
run_alone() {
    rm -rf alone && mkdir alone
    local start end top=0 k
    start=$(date +%s.%N)
    for n in $(seq 1 "$alone"); do
        /usr/bin/time -f "%M" -o rss.txt "$gorblet" "${options[@]}" --seed $((1 + n)) \
            -o "$(printf 'alone/%04d.wav' "$n")" "${inputs[@]}"
        k=$(cat rss.txt)
        [ "$k" -gt "$top" ] && top=$k
    done
    end=$(date +%s.%N)
    echo "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }') $top"
}

run_batch >/dev/null
run_alone >/dev/null
batch_times=() batch_rss=() alone_times=() alone_rss=()
for r in $(seq 1 "$runs"); do
    read -r t k < <(run_batch)
    batch_times+=("$t") batch_rss+=("$k")
    read -r t k < <(run_alone)
    alone_times+=("$t") alone_rss+=("$k")
done
for n in $(seq 1 "$alone"); do
    cmp -s "$(printf 'batch/%04d.wav' "$n")" "$(printf 'alone/%04d.wav' "$n")" ||
        { echo "bench-batch.sh: row $n of the batch differs from the same row run alone" >&2; exit 1; }
done

bt=$(printf '%s\n' "${batch_times[@]}" | median)
bk=$(printf '%s\n' "${batch_rss[@]}" | median)
at=$(printf "%s\n" "${alone_times[@]}" | median | awk "{ printf \"%.2f\", \$1 }")
ak=$(printf '%s\n' "${alone_rss[@]}" | median)
scaled=$(awk -v t="$at" -v n="$rows" -v m="$alone" 'BEGIN { printf "%.2f", t * n / m }')
ratio=$(awk -v a="$scaled" -v b="$bt" 'BEGIN { printf "%.1f", a / b }')
decoded=$(awk 'BEGIN { printf "%d", 4 * 180 * 16000 * 4 / 1024 }')
mib() { awk -v k="$1" 'BEGIN { printf "%d", k / 1024 + 0.5 }'; }
met() { awk -v ok="$1" 'BEGIN { print ok ? "met" : "**NOT met**" }'; }
cores=$(nproc)
{
    echo "$rows rows of 5 s of 8-talker babble, 16 kHz mono, from four 3-minute recordings at 44.1 kHz;"
    echo "$cores cores; median of $runs runs side by side:"
    echo
    echo "| run | wall | peak RSS |"
    echo "|---|--:|--:|"
    echo "| \`--batch\`, $rows rows | ${bt} s | $(mib "$bk") MiB |"
    echo "| $alone separate commands | ${at} s | $(mib "$ak") MiB each at most |"
    echo "| $rows separate commands (scaled) | ${scaled} s | |"
    echo
    echo "| goal | measured | |"
    echo "|---|--:|---|"
    echo "| batch ≥ 20 × as fast as separate commands | ${ratio} × | $(met "$(awk -v r="$ratio" 'BEGIN { print (r >= 20) }')") |"
    echo "| batch peak RSS ≤ 256 MiB + inputs decoded ($(mib "$decoded") MiB) | $(mib "$bk") MiB | $(met "$(awk -v k="$bk" -v d="$decoded" 'BEGIN { print (k <= 256 * 1024 + d) }')") |"
} | tee results.md
rm -rf batch alone time.txt rss.txt
