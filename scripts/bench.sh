#!/usr/bin/env bash
# Measures gorblet on an hour of speech against a plain copy of the same file.
#
#   scripts/bench.sh [--long] [--runs N] [--micro]
#
# Builds the release binary and the benchmarks in build/bench, makes a
# 60-minute speech-like input (and with --long a 180-minute one) in
# build/bench/data, and runs, side by side and N times (default 5), the whole
# program (60 min in, 60 min out, intelligibility 8) and `cat in.wav >
# copy.wav` into a new file. Prints the medians, their ratio, gorblet's peak
# resident memory (GNU time) and its ratio to the input plus output bytes, as
# a markdown table for the README. --micro also runs the microbenchmarks.
#
# The inputs are kept for the next run (they are remade when the generator
# changes); the outputs are deleted. An hour takes about 2 GB of disk while
# the script runs, three hours another 6 GB.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

long=0
runs=5
micro=0
while [ $# -gt 0 ]; do
    case "$1" in
    --long) long=1 ;;
    --runs) runs="$2"; shift ;;
    --micro) micro=1 ;;
    *) echo "usage: scripts/bench.sh [--long] [--runs N] [--micro]" >&2; exit 2 ;;
    esac
    shift
done
[ "$runs" -ge 1 ] 2>/dev/null || { echo "bench.sh: --runs needs a number of at least 1" >&2; exit 2; }

extra=(time libbenchmark-dev)
[ -f examples/talk.wav ] || extra+=(espeak-ng)
scripts/setup-debian.sh "${extra[@]}"

build=build/bench
data=$build/data
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
gorblet=$root/$build/app/gorblet
make_speech=$root/$build/bench/gorblet_make_speech
mkdir -p "$data"
cd "$data"

# The speech that the long inputs loop: the bundled recording, or, where
# there is none, the radio talk in bench/talk.txt read by espeak-ng.
if [ -f "$root/examples/talk.wav" ]; then
    origin="examples/talk.wav"
    sox "$root/examples/talk.wav" -r 44100 -c 2 -b 16 -e signed-integer source.wav.tmp.wav
else
    origin="bench/talk.txt read by espeak-ng"
    espeak-ng -v en-us -s 165 -f "$root/bench/talk.txt" -w espeak.wav
    sox espeak.wav -r 44100 -c 2 -b 16 -e signed-integer source.wav.tmp.wav
    rm -f espeak.wav
fi
if [ -f source.wav ] && cmp -s source.wav source.wav.tmp.wav; then
    rm source.wav.tmp.wav
else
    mv source.wav.tmp.wav source.wav
fi

minutes=(60)
[ "$long" -eq 1 ] && minutes+=(180)

bytes_for() { echo $(($1 * 60 * 44100 * 4 + 44)); }
need=0
for m in "${minutes[@]}"; do
    # the input, gorblet's output and cat's copy
    need=$((need + 3 * $(bytes_for "$m")))
done
avail=$(df --output=avail -B1 . | tail -1)
if [ "$avail" -lt "$need" ]; then
    echo "bench.sh: needs $((need >> 20)) MiB free in $data, has $((avail >> 20)) MiB" >&2
    exit 1
fi

# talk<m>.wav, m minutes long, made again only when what makes it changed.
make_input() {
    if [ ! -f "talk$1.wav" ] || [ "$make_speech" -nt "talk$1.wav" ] || [ source.wav -nt "talk$1.wav" ]; then
        "$make_speech" source.wav "$1" "talk$1.wav"
    fi
}
for m in "${minutes[@]}"; do
    make_input "$m"
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Prints the wall time in seconds and the peak RSS in KiB of one run of
# gorblet or of cat on the m-minute input. The writes of the run before are
# flushed first, so that no run pays for another's.
measure() {
    local what=$1 m=$2
    sync
    local start=$EPOCHREALTIME
    if [ "$what" = gorblet ]; then
        printf 'talk%s\n%s\n8\n' "$m" $((m * 60)) |
            /usr/bin/time -f %M -o rss.txt "$gorblet" >gorblet.log
    else
        # shellcheck disable=SC2016 # $1 is for the inner shell
        /usr/bin/time -f %M -o rss.txt sh -c 'exec cat "$1" >copy.wav' sh "talk$m.wav"
    fi
    local end=$EPOCHREALTIME
    awk -v a="$start" -v b="$end" -v r="$(tail -1 rss.txt)" 'BEGIN { printf "%.3f %d\n", b - a, r }'
}

declare -A wall_g wall_c rss_g out_bytes
for m in "${minutes[@]}"; do
    echo "== $m min: $runs runs of gorblet and cat side by side" >&2
    # One untimed round first: the input into the page cache and both
    # programs into memory, for both alike.
    measure cat "$m" >/dev/null
    measure gorblet "$m" >/dev/null
    tg=() tc=() rg=()
    for ((i = 1; i <= runs; i++)); do
        rm -f copy.wav "talk${m}_out.wav"
        read -r t _ < <(measure cat "$m")
        tc+=("$t")
        rm -f copy.wav
        read -r t r < <(measure gorblet "$m")
        tg+=("$t")
        rg+=("$r")
        out=$(stat -c %s "talk${m}_out.wav" 2>/dev/null || echo 0)
        # at least the length asked for, at most one piece of 12 chunks more
        if [ "$out" -lt "$(bytes_for "$m")" ] || [ "$out" -gt $(($(bytes_for "$m") + 12 * 1764 * 4)) ]; then
            echo "bench.sh: gorblet wrote $out bytes for $m min; its console said:" >&2
            cat gorblet.log >&2
            exit 1
        fi
        echo "   run $i: gorblet ${tg[-1]} s, ${rg[-1]} KiB; cat ${tc[-1]} s" >&2
    done
    wall_g[$m]=$(printf '%s\n' "${tg[@]}" | median)
    wall_c[$m]=$(printf '%s\n' "${tc[@]}" | median)
    rss_g[$m]=$(printf '%s\n' "${rg[@]}" | median)
    out_bytes[$m]=$out
    rm -f copy.wav "talk${m}_out.wav" gorblet.log rss.txt
done

command="scripts/bench.sh"
[ "$long" -eq 1 ] && command+=" --long"
[ "$runs" -ne 5 ] && command+=" --runs $runs"
cpu=$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')
{
    echo
    echo "Measured $(date +%F) with \`$command\` on $cpu ($(nproc) threads), Linux $(uname -r);"
    echo "median of $runs runs; input looped from $origin, about a quarter of it pauses."
    echo
    echo "| input → output | gorblet | \`cat\` copy | time ratio | peak RSS | input + output | memory ratio |"
    echo "|---|--:|--:|--:|--:|--:|--:|"
    for m in "${minutes[@]}"; do
        in_bytes=$(bytes_for "$m")
        awk -v m="$m" -v g="${wall_g[$m]}" -v c="${wall_c[$m]}" -v r="${rss_g[$m]}" \
            -v i="$in_bytes" -v o="${out_bytes[$m]}" 'BEGIN {
            printf "| %d min → %d min, intelligibility 8 | %.2f s | %.2f s | %.1f × | %d MiB | %d MiB | %.2f × |\n",
                m, m, g, c, g / c, r / 1024, (i + o) / 1048576, r * 1024 / (i + o)
        }'
    done
    echo
    echo "Goals: time ratio ≤ 2, memory ratio ≤ 2."
    if [ "$long" -eq 1 ]; then
        awk -v g1="${wall_g[60]}" -v g3="${wall_g[180]}" -v r1="${rss_g[60]}" -v r3="${rss_g[180]}" 'BEGIN {
            printf "180 min against 60 min, per minute: time %+.0f %%, peak memory %+.0f %% (goal: within 15 %%).\n",
                100 * (g3 / 3 / g1 - 1), 100 * (r3 / 3 / r1 - 1)
        }'
    fi
} | tee results.md
echo "(also in $data/results.md)" >&2

if [ "$micro" -eq 1 ]; then
    make_input 1
    echo
    GORBLET_BENCH_WAV=talk1.wav "$root/$build/bench/gorblet_micro"
fi
