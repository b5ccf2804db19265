#!/usr/bin/env bash
# Measures the spatial scenes against plain stereo, side by side:
#
#   scripts/bench-scenes.sh [--minutes M] [--runs R]
#
# 8 talkers from an hour of speech-like recording (M minutes, default 60,
# made by gorblet_make_speech from examples/talk.wav) into as long an output,
# 16-bit at 44.1 kHz, --no-sync, in four cases: stereo (the default layout),
# --layout binaural (libmysofa's default set), --room with a mono response
# of 1 s (decaying noise made by sox) in stereo, and --layout ambisonics of
# the first order. Each case runs R times (default 3), round after round
# in a shuffled order, after one untimed round that brings the input into
# the page cache; figures are medians of wall time, GNU time's peak
# resident memory beside.
#
# Prints a markdown table for the README, and each goal as met or NOT met:
# binaural at most 3 x stereo, the room at most 2 x, first-order Ambisonics
# at most 1.5 x.
minutes=60
runs=3
source "$(dirname "$0")/bench-prologue.sh" --minutes=minutes:M --runs=runs:R -- "$@"

scripts/setup-debian.sh time
source scripts/bench-build.sh
bench_folder "$build/data/scenes"
input=speech$minutes.wav
[ -f "$input" ] && [ "$input" -nt "$make_speech" ] ||
    "$make_speech" source.wav "$minutes" "$input" 1 >/dev/null
# A second of a room: noise falling by 60 dB over the second.
[ -f room1s.wav ] ||
    sox -n -r 44100 -c 1 -b 16 room1s.wav synth 1 whitenoise gain -12 fade l 0 1 1

cases=(stereo binaural room foa)
options_of() {
    case "$1" in
    stereo) echo "" ;;
    binaural) echo "--layout binaural" ;;
    room) echo "--room room1s.wav" ;;
    foa) echo "--layout ambisonics --order 1" ;;
    esac
}
run_case() {
    # shellcheck disable=SC2046
    /usr/bin/time -f "%e %M" -o time.txt "$gorblet" -q --no-sync --seed 1 -t 8 \
        -l $((60 * minutes)) $(options_of "$1") -o "out_$1.wav" "$input"
    rm -f "out_$1.wav"
    cat time.txt
}

for c in "${cases[@]}"; do run_case "$c" >/dev/null; done
declare -A times rss
for r in $(seq 1 "$runs"); do
    for c in $(printf '%s\n' "${cases[@]}" | shuf); do
        read -r t k < <(run_case "$c")
        times[$c]+="$t "
        rss[$c]+="$k "
    done
done
wall() { printf '%s\n' ${times[$1]} | median; }
mib() { printf '%s\n' ${rss[$1]} | median | awk '{ printf "%d", $1 / 1024 + 0.5 }'; }
ratio() { awk -v a="$(wall "$1")" -v b="$(wall stereo)" 'BEGIN { printf "%.2f", a / b }'; }
met() { awk -v r="$(ratio "$1")" -v most="$2" 'BEGIN { print (r <= most) ? "met" : "**NOT met**" }'; }
{
    echo "8 talkers from $minutes min into $minutes min, 16-bit at 44.1 kHz, --no-sync;"
    echo "$(nproc) cores; median of $runs runs side by side:"
    echo
    echo "| run | wall | × stereo | peak RSS |"
    echo "|---|--:|--:|--:|"
    echo "| stereo \`-t 8\` | $(wall stereo) s | 1.00 × | $(mib stereo) MiB |"
    echo "| \`--layout binaural\` | $(wall binaural) s | $(ratio binaural) × | $(mib binaural) MiB |"
    echo "| \`--room\` (1 s, mono) | $(wall room) s | $(ratio room) × | $(mib room) MiB |"
    echo "| \`--layout ambisonics --order 1\` | $(wall foa) s | $(ratio foa) × | $(mib foa) MiB |"
    echo
    echo "| goal | measured | |"
    echo "|---|--:|---|"
    echo "| binaural ≤ 3 × stereo | $(ratio binaural) × | $(met binaural 3) |"
    echo "| room of 1 s ≤ 2 × without | $(ratio room) × | $(met room 2) |"
    echo "| first-order Ambisonics ≤ 1.5 × stereo | $(ratio foa) × | $(met foa 1.5) |"
} | tee results.md
rm -f time.txt
