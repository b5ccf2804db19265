#!/usr/bin/env bash
# What babble under a target costs: `--onto` side by side with the same
# babble without a target, in one run of the script.
#
#   scripts/bench-onto.sh [--runs N]
#
# Builds the release binary in build/bench and makes, in build/bench/onto,
# four 3-minute speech-like recordings at 44.1 kHz and targets cut from
# another. Two scenes, each run N times (default 7) interleaved, after one
# untimed round, every run after a `sync`; figures are medians of the wall
# time and of the CPU time (user and system) under GNU time:
#   clip     8 talkers of the four recordings, 16 kHz mono, under a 5 s
#            target (the recordings decoded and resampled in every run)
#   long     the same over the four recordings already at 16 kHz stereo
#            (read straight), under a 600 s target: the mixing itself
# Prints a markdown table with the ratio of each scene and whether it is
# within 1.2.
runs=7
source "$(dirname "$0")/bench-prologue.sh" --runs=runs:N -- "$@"
[ "$runs" -ge 1 ] 2>/dev/null || { echo "bench-onto.sh: --runs needs a number of at least 1" >&2; exit 2; }

scripts/setup-debian.sh time libbenchmark-dev
source scripts/bench-build.sh
bench_folder "$build/onto"
for k in 1 2 3 4 5; do
    [ -f "in$k.wav" ] || "$make_speech" source.wav 3 "in$k.wav" "$k" >/dev/null
    [ -f "in${k}_16k.wav" ] || sox "in$k.wav" -r 16000 -c 2 -b 16 "in${k}_16k.wav"
done
sox in5.wav -r 16000 -c 1 target5.wav trim 0 5
sox in5.wav -r 16000 -c 1 target600.wav repeat 3 trim 0 600

common=(--seed 1 -q --no-sync -t 8 --rate 16000 --channels 1 -o out.wav)
# One run of gorblet with `common` and these arguments: its wall time and
# its CPU time (user and system), in seconds. Its warnings (the clip guard's)
# go to warnings.log.
run() {
    sync
    /usr/bin/time -f "%e %U %S" -o time.txt "$gorblet" "${common[@]}" "$@" 2>>warnings.log
    awk '{ print $1, $2 + $3 }' time.txt
}
case_clip_babble() { run -l 5 in1.wav in2.wav in3.wav in4.wav; }
case_clip_onto() { run --onto target5.wav --snr 0 in1.wav in2.wav in3.wav in4.wav; }
case_long_babble() { run -l 600 in1_16k.wav in2_16k.wav in3_16k.wav in4_16k.wav; }
case_long_onto() { run --onto target600.wav --snr 0 in1_16k.wav in2_16k.wav in3_16k.wav in4_16k.wav; }
cases=(clip_babble clip_onto long_babble long_onto)

rm -f warnings.log
for c in "${cases[@]}"; do "case_$c" >/dev/null; done
declare -A wall cpu
for ((r = 0; r < runs; r++)); do
    # Every round in an order of its own.
    for c in $(printf '%s\n' "${cases[@]}" | shuf); do
        read -r w u < <("case_$c")
        wall[$c]+="$w "
        cpu[$c]+="$u "
    done
done
rm -f out.wav time.txt

echo "| scene | babble alone | --onto | ratio | CPU alone | CPU --onto | CPU ratio | goal (wall, at most 1.2) |"
echo "|---|---|---|---|---|---|---|---|"
for scene in clip long; do
    alone=$(printf '%s\n' ${wall[${scene}_babble]} | median)
    onto=$(printf '%s\n' ${wall[${scene}_onto]} | median)
    cpu_alone=$(printf '%s\n' ${cpu[${scene}_babble]} | median)
    cpu_onto=$(printf '%s\n' ${cpu[${scene}_onto]} | median)
    ratio=$(echo "scale=3; $onto / $alone" | bc)
    cpu_ratio=$(echo "scale=3; $cpu_onto / $cpu_alone" | bc)
    met=$(echo "$ratio <= 1.2" | bc)
    printf '| %s | %.2f s | %.2f s | %.2f | %.2f s | %.2f s | %.2f | %s |\n' "$scene" "$alone" "$onto" \
        "$ratio" "$cpu_alone" "$cpu_onto" "$cpu_ratio" "$([ "$met" -eq 1 ] && echo met || echo NOT met)"
done
