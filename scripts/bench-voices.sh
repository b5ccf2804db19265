#!/usr/bin/env bash
# Measures the goals of voices at scale, each case beside the one it is
# held against, alternately, R times (default 3), medians:
#
#   scripts/bench-voices.sh [--runs R] [--baseline REV] [--seconds S]
#
# - the Python module: bench/voices_goals.py (a bank of 16 voices against
#   none, and the bank's CPU time against shifting once per voice);
# - a batch of 1000 rows of 5 s, 8 talkers, 16 kHz mono, from four
#   3-minute recordings, with --voices 3 --voice-bank 16 against none;
# - -t 8 --voices 3 (no bank) into S seconds (default 120) from 15 minutes
#   of speech (more than the inputs held in memory, as the hour is), against
#   the same of gorblet built at REV (default 9f689ae, the last build that
#   shifted each talker on one thread), in CPU time; its wall time against
#   its CPU time over the cores; its peak memory against 128 MiB.
# Figures are GNU time's wall and user+system times. On a machine that
# others share, CPU times hold; wall times only when it is idle.
runs=3
baseline_rev=9f689ae
seconds=120
source "$(dirname "$0")/bench-prologue.sh" --runs=runs:R --baseline=baseline_rev:REV \
    --seconds=seconds:S -- "$@"

scripts/setup-debian.sh time
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
cmake --preset release >/dev/null
cmake --build --preset release --target gorblet _gorblet >/dev/null
gorblet=$root/build/release/app/gorblet
base_tree=$root/build/voices-baseline
if [ ! -x "$base_tree/build/release/app/gorblet" ]; then
    rm -rf "$base_tree"
    git worktree add -f "$base_tree" "$baseline_rev" >/dev/null
    (cd "$base_tree" && cmake --preset release >/dev/null &&
        cmake --build --preset release --target gorblet >/dev/null)
fi
baseline=$base_tree/build/release/app/gorblet

data=$root/build/release/voices-data
mkdir -p "$data"
cd "$data"
talk=$root/examples/talk.wav
repeats=$(awk -v s="$(soxi -D "$talk")" 'BEGIN { printf "%d", 900 / s + 1 }')
[ -f long.wav ] || sox $(for _ in $(seq "$repeats"); do echo "$talk"; done) long.wav trim 0 900
for k in 1 2 3 4; do
    [ -f "voice$k.wav" ] || sox long.wav "voice$k.wav" trim $(((k - 1) * 120)) 180
done
{
    echo output
    for n in $(seq 1 1000); do printf 'batch/%04d.wav\n' "$n"; done
} >jobs.csv

# Wall, CPU (user + system) and peak KiB of one command.
measure() {
    /usr/bin/time -f "%e %U %S %M" -o time.txt "$@" >/dev/null
    awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' time.txt
}
batch() {
    rm -rf batch && mkdir batch
    measure "$gorblet" -q -t 8 --rate 16000 --channels 1 -l 5 --seed 1 "$@" --batch jobs.csv \
        voice1.wav voice2.wav voice3.wav voice4.wav
}
shifted() {
    measure "$1" -q -t 8 --voices 3 --seed 1 -l "$seconds" -o out.wav long.wav
}

declare -A wall cpu peak
for r in $(seq 1 "$runs"); do
    for name in plain bank base new; do
        case $name in
        plain) read -r w c k < <(batch) ;;
        bank) read -r w c k < <(batch --voices 3 --voice-bank 16) ;;
        base) read -r w c k < <(shifted "$baseline") ;;
        new) read -r w c k < <(shifted "$gorblet") ;;
        esac
        wall[$name]+="$w " cpu[$name]+="$c " peak[$name]+="$k "
    done
done
med() { printf '%s\n' $1 | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
met() { awk -v ok="$1" 'BEGIN { print ok ? "met" : "**NOT met**" }'; }
cores=$(nproc)
PYTHONPATH="$root/build/release/python" python3 "$root/bench/voices_goals.py"
bw=$(med "${wall[bank]}") pw=$(med "${wall[plain]}")
bc=$(med "${cpu[bank]}") pc=$(med "${cpu[plain]}")
oc=$(med "${cpu[base]}") nc=$(med "${cpu[new]}") nw=$(med "${wall[new]}")
r1=$(ratio "$bw" "$pw") r2=$(ratio "$nc" "$oc")
r3=$(awk -v w="$nw" -v c="$nc" -v n="$cores" 'BEGIN { printf "%.2f", w / (c / n) }')
echo "| batch of 1000 rows with a 16-voice bank ($bw s, $bc s CPU) ≤ 3 × without ($pw s, $pc s CPU) | $r1 × | $(met "$(awk -v r="$r1" 'BEGIN { print r <= 3 }')") |"
echo "| \`-t 8 --voices 3\`, ${seconds} s: CPU ($nc s) ≤ 1.2 × one thread a talker ($oc s) | $r2 × | $(met "$(awk -v r="$r2" 'BEGIN { print r <= 1.2 }')") |"
echo "| \`-t 8 --voices 3\`, ${seconds} s: wall ($nw s) ≤ (CPU / $cores cores) × 1.3 | $r3 × | $(met "$(awk -v r="$r3" 'BEGIN { print r <= 1.3 }')") |"
np=$(med "${peak[new]}")
echo "| \`-t 8 --voices 3\`, ${seconds} s: peak RSS ($np KiB, at REV $(med "${peak[base]}") KiB) ≤ 128 MiB | $(ratio "$np" 131072) × | $(met "$(awk -v k="$np" 'BEGIN { print k <= 131072 }')") |"
