#!/usr/bin/env bash
# Measures gorblet on an hour of speech, side by side with plain copies of
# the same file, and checks the performance goals of the README.
#
#   scripts/bench.sh [--long] [--runs N] [--baseline REV|none] [--micro] [--python] [--voices] [--batch]
#
# Builds the release binary and the benchmarks in build/bench, makes the
# inputs in build/bench/data (a 60-minute speech-like recording, with --long
# a 180-minute one too, and short recordings at 1000 Hz), and runs every case
# of one length N times (default 5), interleaved: round after round, each
# round one run of every case, after one untimed round that brings the input
# into the page cache and the programs into memory. Each round has its own
# order: what a run pays the kernel for fresh memory depends on what ran just
# before it (on a shared virtual machine the same hour's session spent 0.4 s
# to 2.6 s of system time), so no case may always follow the same one.
# Each run starts after a `sync`, so that no run pays for the writes of the
# one before. Figures are medians; GNU time gives the peak resident memory.
#
# The cases, 60 min into 60 min at intelligibility 8:
#   cat          cat in.wav > copy.wav
#   durable      cat in.wav > copy.wav && sync copy.wav
#   session      the interactive session on pipes (sample engine, flushed)
#   baseline     the same session of gorblet built at REV (default 72e1763,
#                where the README's earlier session figures were measured),
#                for "no slower, no larger" side by side
#   cli_*        the command line, --fade 0 or the default fade, with and
#                without --no-sync
#   samples, streaming   the engine driver: each engine, no flush, fade 0
#   talkers8     8 talkers from the hour (only once --talkers exists)
#   cli_null, talkers8_null   one talker and 8 talkers to /dev/null, where
#                only the talkers' own work counts
#   talkers64    64 talkers from the hour into 12173 s with the edit list and
#                the stats, for memory (one run)
# and with --voices, once each after a warm-up (a run with voices takes
# minutes):
#   voices8      8 talkers from the hour with --voices 3
#   stems8       8 talkers from the hour with --stems (9 files written)
# and, for memory, the command line on 900 s and 10000 s at 1000 Hz and
# 20 talkers from 20 one-minute inputs (once --talkers exists).
#
# Prints markdown tables for the README, with ratios against `cat` and the
# durable copy, and each goal as met or NOT met (also in
# build/bench/data/results.md). --micro also runs the microbenchmarks,
# --python the Python module's goals (bench/python_goals.py, its table added
# to results.md).
# --batch also scripts/bench-batch.sh (a batch of 1000 rows against the
# same rows as separate commands).
#
# The inputs are kept for the next run (remade when what makes them
# changes); the outputs are deleted. An hour takes about 2 GB of disk while
# the script runs, three hours another 4 GB, the 1000 Hz inputs 4 GB.
long=0
runs=5
micro=0
python=0
voices=0
batch=0
baseline_rev=72e1763
source "$(dirname "$0")/bench-prologue.sh" --long=long --runs=runs:N \
    "--baseline=baseline_rev:REV|none" --micro=micro --python=python --voices=voices \
    --batch=batch -- "$@"
[ "$runs" -ge 1 ] 2>/dev/null || { echo "bench.sh: --runs needs a number of at least 1" >&2; exit 2; }

extra=(time libbenchmark-dev)
[ -f examples/talk.wav ] || extra+=(espeak-ng)
scripts/setup-debian.sh "${extra[@]}"

source scripts/bench-build.sh
data=$build/data
driver=$root/$build/bench/gorblet_engine_driver

# The session as it was at the baseline revision, built from that commit's
# files alone, once per revision.
baseline=""
if [ "$baseline_rev" != none ]; then
    if rev=$(git rev-parse --verify -q "$baseline_rev^{commit}"); then
        dir=$build/baseline/${rev:0:12}
        if [ ! -x "$dir/build/app/gorblet" ]; then
            echo "== building gorblet at $baseline_rev for the baseline" >&2
            rm -rf "$dir"
            mkdir -p "$dir/src"
            git archive "$rev" | tar -x -C "$dir/src"
            cmake -S "$dir/src" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
            cmake --build "$dir/build" --target gorblet >/dev/null
        fi
        baseline=$root/$dir/build/app/gorblet
    else
        echo "bench.sh: no revision $baseline_rev here; the session is compared with the figures recorded for it" >&2
    fi
fi

if "$gorblet" --help | grep -q -- '--talkers'; then talkers=1; else talkers=0; fi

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
need=$((2 * $(bytes_for 167))) # the 10000 s input's scratch file and output
for m in "${minutes[@]}"; do
    # the input and one output at a time
    need=$((need + 2 * $(bytes_for "$m")))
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

# rate<s>.wav: s seconds of the speech looped at 1000 Hz, 8-bit mono, so one
# byte a second: 900 KB and 10 MB. -R makes sox's dither the same each time.
make_rate_input() {
    local seconds=$1 file=rate$1.wav
    if [ ! -f "$file" ] || [ source.wav -nt "$file" ]; then
        sox -R source.wav -r 1000 -c 1 -b 8 -e unsigned-integer rate.tmp.wav
        local loops
        loops=$(soxi -D rate.tmp.wav | awk -v s="$seconds" '{ print int(s / $1) + 1 }')
        sox -R rate.tmp.wav "$file" repeat "$loops" trim 0 "$seconds"
        rm -f rate.tmp.wav
    fi
}
make_rate_input 900
make_rate_input 10000

# voice<k>.wav: 20 different minutes, one for each of 20 talkers.
if [ "$talkers" -eq 1 ]; then
    for k in $(seq -w 1 20); do
        if [ ! -f "voice$k.wav" ] || [ "$make_speech" -nt "voice$k.wav" ] || [ source.wav -nt "voice$k.wav" ]; then
            "$make_speech" source.wav 1 "voice$k.wav" "$((10#$k))" >/dev/null
        fi
    done
fi


# ---- the cases ----
#
# One function per case: case_NAME INPUT SECONDS runs it once under GNU time
# (`timed`), writing whatever it makes in the current folder. Its output is
# named by output_NAME, so it can be checked and removed. A new case is a
# function, an output name, a label and an entry in a case list below.

timed() { /usr/bin/time -f %M -o rss.txt "$@"; }

# shellcheck disable=SC2016 # $1 is for the inner shell
case_cat() { timed sh -c 'exec cat "$1" >copy.wav' sh "$1"; }
# shellcheck disable=SC2016
case_durable() { timed sh -c 'cat "$1" >copy.wav && exec sync copy.wav' sh "$1"; }
session_with() {
    printf '%s\n%s\n8\n' "${2%.wav}" "$3" | timed "$1" >session.log
}
case_session() { session_with "$gorblet" "$@"; }
case_baseline() { session_with "$baseline" "$@"; }
cli() {
    local input=$1 seconds=$2
    shift 2
    timed "$gorblet" --seed 1 -l "$seconds" -i 8 -q -o out.wav "$@" "$input"
}
case_cli_f0() { cli "$1" "$2" --fade 0; }
case_cli_f5() { cli "$1" "$2"; }
case_cli_f0_nosync() { cli "$1" "$2" --fade 0 --no-sync; }
case_cli_f5_nosync() { cli "$1" "$2" --no-sync; }
case_samples() { timed "$driver" samples "$1" out.wav "$2" >/dev/null; }
case_streaming() { timed "$driver" streaming "$1" out.wav "$2" >/dev/null; }
# The talkers' options as the command line is to take them: -t N, and as
# many inputs as talkers, or one input that all of them share.
case_talkers8() { cli "$1" "$2" -t 8; }
case_cli_null() { timed "$gorblet" --seed 1 -l "$2" -i 8 -q -o /dev/null "$1"; }
case_talkers8_null() { timed "$gorblet" --seed 1 -l "$2" -i 8 -q -o /dev/null -t 8 "$1"; }
case_voices8() { cli "$1" "$2" -t 8 --voices 3; }
case_stems8() { cli "$1" "$2" -t 8 --stems stems; }
case_talkers20() { timed "$gorblet" --seed 1 -l "$2" -i 8 -q -o out.wav -t 20 voice*.wav; }
# 64 talkers into the longest plain WAV, with the edit list and the stats:
# memory that does not grow with talkers times length.
case_talkers64() {
    timed "$gorblet" --seed 1 -l "$2" -i 8 -q --no-sync -o out.wav -t 64 --edit-list out.csv \
        --stats "$1"
}
# The rate cases: the command line as it comes, its length the input's.
case_rate() { timed "$gorblet" --seed 1 -q -o out.wav "$1"; }

output_of() {
    case "$1" in
    cat | durable) echo copy.wav ;;
    *_null) echo /dev/null ;;
    session | baseline) echo "${2%.wav}_out.wav" ;;
    *) echo out.wav ;;
    esac
}

# shellcheck disable=SC2016 # the backquotes are markdown
declare -A label=(
    [cat]='`cat in.wav > copy.wav`'
    [durable]='durable copy: `cat in.wav > copy.wav && sync copy.wav`'
    [session]='session (sample engine, flushed)'
    [baseline]="session of $baseline_rev (sample engine, flushed)"
    [cli_f0]='command line, `--fade 0`'
    [cli_f5]='command line (fade 5 ms)'
    [cli_f0_nosync]='command line, `--fade 0 --no-sync`'
    [cli_f5_nosync]='command line, `--no-sync` (fade 5 ms)'
    [samples]='sample engine, no flush (engine driver)'
    [streaming]='streaming engine, no flush (engine driver)'
    [talkers8]='command line, `-t 8` (fade 5 ms)'
    [cli_null]='command line to `/dev/null` (fade 5 ms)'
    [talkers8_null]='command line, `-t 8` to `/dev/null`'
    [voices8]='command line, `-t 8 --voices 3`'
    [stems8]='command line, `-t 8 --stems`'
)

cases=(cat durable session)
[ -n "$baseline" ] && cases+=(baseline)
cases+=(cli_f0 cli_f5 cli_f0_nosync cli_f5_nosync samples streaming)
[ "$talkers" -eq 1 ] && cases+=(talkers8 cli_null talkers8_null)

# ---- measuring ----

declare -A times rss
took=0 peak_kib=0 made=0

clean_outputs() { rm -rf copy.wav out.wav talk*_out.wav session.log stems; }

# Runs case $1 once on input $2 for $3 seconds of output; leaves its wall
# time in seconds in `took`, its peak RSS in KiB in `peak_kib` and the size
# of what it wrote in `made`.
measure() {
    local name=$1 input=$2 seconds=$3
    clean_outputs
    sync
    local start=$EPOCHREALTIME
    if ! "case_$name" "$input" "$seconds"; then
        echo "bench.sh: case $name failed on $input" >&2
        [ -f session.log ] && cat session.log >&2
        exit 1
    fi
    local end=$EPOCHREALTIME
    took=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
    peak_kib=$(tail -1 rss.txt)
    made=$(stat -c %s "$(output_of "$name" "$input")" 2>/dev/null || echo 0)
}

# What a case must have written: the copy as big as the input; any output
# at least the length asked for, at most one piece of 12 chunks more.
check_made() {
    local name=$1 input=$2 seconds=$3 size=$made
    local low high
    [[ $name == *_null ]] && return
    if [ "$name" = cat ] || [ "$name" = durable ]; then
        low=$(stat -c %s "$input") high=$low
    else
        low=$((seconds * 44100 * 4 + 44)) high=$((low + 12 * 1764 * 4))
    fi
    if [ "$size" -lt "$low" ] || [ "$size" -gt "$high" ]; then
        echo "bench.sh: case $name wrote $size bytes from $input, expected $low to $high" >&2
        exit 1
    fi
}

# 0 to $1 - 1 in an order shuffled by seed $2, the same on every run of
# the script.
shuffled() {
    awk -v n="$1" -v seed="$2" 'BEGIN {
        srand(seed)
        for (k = 0; k < n; k++) p[k] = k
        for (k = n - 1; k > 0; k--) { j = int(rand() * (k + 1)); t = p[k]; p[k] = p[j]; p[j] = t }
        for (k = 0; k < n; k++) print p[k]
    }'
}

# Runs every case of the list named $1 side by side on input $2 for $3
# seconds: a warm-up round, then $4 timed rounds; results under key $5.
side_by_side() {
    local -n list=$1
    local input=$2 seconds=$3 rounds=$4 key=$5
    local n=${#list[@]} i j name
    echo "== $key: ${list[*]}: $rounds rounds side by side" >&2
    for name in "${list[@]}"; do
        times[$key/$name]="" rss[$key/$name]=""
        measure "$name" "$input" "$seconds"
        check_made "$name" "$input" "$seconds"
    done
    for ((i = 0; i < rounds; i++)); do
        local line="   round $((i + 1)):"
        for j in $(shuffled "$n" "$((i + 1))"); do
            name=${list[$j]}
            measure "$name" "$input" "$seconds"
            check_made "$name" "$input" "$seconds"
            times[$key/$name]+="$took " rss[$key/$name]+="$peak_kib "
            line+=" $name $took s"
        done
        echo "$line" >&2
    done
    clean_outputs
}

wall() { tr ' ' '\n' <<<"${times[$1]}" | grep . | median; }
peak() { tr ' ' '\n' <<<"${rss[$1]}" | grep . | median; }

for m in "${minutes[@]}"; do
    side_by_side cases "talk$m.wav" $((m * 60)) "$runs" "$m"
done

# Memory alone: one run each, after a warm-up.
# shellcheck disable=SC2034 # read through side_by_side's nameref
rate_cases=(rate)
side_by_side rate_cases rate900.wav 900 1 rate900
side_by_side rate_cases rate10000.wav 10000 1 rate10000
if [ "$talkers" -eq 1 ]; then
    # shellcheck disable=SC2034
    talker_cases=(talkers20)
    side_by_side talker_cases voice01.wav 600 1 voices
    # shellcheck disable=SC2034
    many_cases=(talkers64)
    side_by_side many_cases talk60.wav 12173 1 t64
fi
if [ "$voices" -eq 1 ]; then
    # shellcheck disable=SC2034
    voice_cases=(voices8 stems8)
    side_by_side voice_cases talk60.wav 3600 1 60v
fi

# ---- the report ----

# ratio A B: A / B to two places.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%d", k / 1024 + 0.5 }'; }

# goal TEXT MEASURED OK: one row of the goals table.
goal() {
    local verdict="met"
    [ "$3" -eq 1 ] || verdict="**NOT met**"
    echo "| $1 | $2 | $verdict |"
}
# at_most A LIMIT: 1 when A ≤ LIMIT.
at_most() { awk -v a="$1" -v l="$2" 'BEGIN { print (a <= l) ? 1 : 0 }'; }

command="scripts/bench.sh"
[ "$long" -eq 1 ] && command+=" --long"
[ "$runs" -ne 5 ] && command+=" --runs $runs"
[ "$baseline_rev" != 72e1763 ] && command+=" --baseline $baseline_rev"
cpu=$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')
{
    echo
    echo "Measured $(date +%F) with \`$command\` on $cpu ($(nproc) threads), Linux $(uname -r);"
    echo "median of $runs runs side by side, a \`sync\` before each; input looped from $origin,"
    echo "about a quarter of it pauses; intelligibility 8, seed 1."
    for m in "${minutes[@]}"; do
        echo
        echo "$m min → $m min:"
        echo
        echo "| run | wall | × \`cat\` | × durable copy | peak RSS |"
        echo "|---|--:|--:|--:|--:|"
        c=$(wall "$m/cat") d=$(wall "$m/durable")
        for name in "${cases[@]}"; do
            t=$(wall "$m/$name")
            printf '| %s | %.2f s | %s × | %s × | %s MiB |\n' "${label[$name]}" "$t" \
                "$(ratio "$t" "$c")" "$(ratio "$t" "$d")" "$(mib "$(peak "$m/$name")")"
        done
    done
    echo
    echo "The command line on inputs at 1000 Hz, 8-bit mono (decoded and resampled to 44100 Hz"
    echo "into a scratch file), output as long as the input; one run each:"
    echo
    echo "| input | wall | peak RSS |"
    echo "|---|--:|--:|"
    printf '| 900 s, 900 KB | %.2f s | %s MiB |\n' "$(wall rate900/rate)" "$(mib "$(peak rate900/rate)")"
    printf '| 10000 s, 10 MB | %.2f s | %s MiB |\n' "$(wall rate10000/rate)" "$(mib "$(peak rate10000/rate)")"
    if [ "$talkers" -eq 1 ]; then
        printf '\n20 talkers, 20 one-minute inputs into 10 min: %.2f s, %s MiB peak RSS.\n' \
            "$(wall voices/talkers20)" "$(mib "$(peak voices/talkers20)")"
        printf '\n`-t 64 -l 12173 --edit-list --stats` from the hour: %.2f s, %s MiB peak RSS.\n' \
            "$(wall t64/talkers64)" "$(mib "$(peak t64/talkers64)")"
    fi
    if [ "$voices" -eq 1 ]; then
        for name in voices8 stems8; do
            printf '\n%s, 60 min into 60 min, one run: %.2f s, %s MiB peak RSS.\n' "${label[$name]}" \
                "$(wall "60v/$name")" "$(mib "$(peak "60v/$name")")"
        done
    fi

    echo
    echo "| goal | measured | |"
    echo "|---|--:|---|"
    d=$(wall 60/durable) c=$(wall 60/cat)
    for f in f0 f5; do
        r=$(ratio "$(wall "60/cli_$f")" "$d")
        goal "${label[cli_$f]}: ≤ 1.25 × durable copy" "$r ×" "$(at_most "$r" 1.25)"
    done
    for f in f0 f5; do
        r=$(ratio "$(wall "60/cli_${f}_nosync")" "$c")
        goal "${label[cli_${f}_nosync]}: ≤ 2 × \`cat\`" "$r ×" "$(at_most "$r" 2)"
    done
    for s in "" _nosync; do
        r=$(ratio "$(wall "60/cli_f5$s")" "$(wall "60/cli_f0$s")")
        goal "fade 5 ms${s:+ with --no-sync}: ≤ 1.20 × \`--fade 0\`" "$r ×" "$(at_most "$r" 1.20)"
    done
    for m in "${minutes[@]}"; do
        top=0
        for name in cli_f0 cli_f5 cli_f0_nosync cli_f5_nosync; do
            top=$(awk -v a="$top" -v b="$(peak "$m/$name")" 'BEGIN { print (b > a) ? b : a }')
        done
        goal "command line, $m min: peak RSS ≤ 64 MiB" "$(mib "$top") MiB" "$(at_most "$top" $((64 * 1024)))"
    done
    r=$(ratio "$(wall 60/samples)" "$(wall 60/streaming)")
    goal "streaming engine ≥ 3 × as fast as the sample engine, no flush" "$r ×" \
        "$(awk -v r="$r" 'BEGIN { print (r >= 3) ? 1 : 0 }')"
    t=$(wall 60/session) k=$(peak 60/session)
    if [ -n "$baseline" ]; then
        bt=$(wall 60/baseline) bk=$(peak 60/baseline)
        goal "session no slower than at $baseline_rev (side by side: $(printf %.2f "$bt") s)" \
            "$(printf %.2f "$t") s, $(ratio "$t" "$bt") ×" "$(at_most "$t" "$bt")"
        goal "session no larger than at $baseline_rev (side by side: $(mib "$bk") MiB)" \
            "$(mib "$k") MiB, $(awk -v a="$k" -v b="$bk" 'BEGIN { printf "%+.1f", (a - b) / 1024 }') MiB" \
            "$(at_most "$k" "$bk")"
    else
        goal "session no slower than recorded for 72e1763 (1.43 s)" "$(printf %.2f "$t") s" \
            "$(at_most "$t" 1.43)"
        goal "session no larger than recorded for 72e1763 (2277 MiB)" "$(mib "$k") MiB" \
            "$(at_most "$k" $((2277 * 1024)))"
    fi
    for s in 900 10000; do
        k=$(peak "rate$s/rate")
        goal "$s s at 1000 Hz: peak RSS ≤ 100 MiB" "$(mib "$k") MiB" "$(at_most "$k" $((100 * 1024)))"
    done
    if [ "$talkers" -eq 1 ]; then
        r=$(ratio "$(wall 60/talkers8)" "$(wall 60/cli_f5)")
        goal "8 talkers: ≤ 2 × one talker" "$r ×" "$(at_most "$r" 2)"
        r=$(ratio "$(wall 60/talkers8_null)" "$(wall 60/cli_null)")
        goal "8 talkers to \`/dev/null\`: ≤ 2 × one talker" "$r ×" "$(at_most "$r" 2)"
        k=$(peak 60/talkers8)
        goal "8 talkers: peak RSS ≤ 128 MiB" "$(mib "$k") MiB" "$(at_most "$k" $((128 * 1024)))"
        # Their decoded size: 16-bit stereo at 44100 Hz, as the inputs are.
        decoded=$(stat -c %s voice*.wav | awk '{ s += $1 - 44 } END { printf "%d", s / 1024 }')
        k=$(peak voices/talkers20)
        goal "20 talkers: peak RSS ≤ 64 MiB + inputs decoded ($(mib "$decoded") MiB)" "$(mib "$k") MiB" \
            "$(at_most "$k" $((64 * 1024 + decoded)))"
        k=$(peak t64/talkers64)
        goal "64 talkers, 12173 s, edit list and stats: peak RSS ≤ 128 MiB" "$(mib "$k") MiB" \
            "$(at_most "$k" $((128 * 1024)))"
        if [ "$voices" -eq 1 ]; then
            t=$(wall 60v/voices8)
            r=$(ratio "$t" "$(wall 60/talkers8)")
            goal "8 talkers, \`--voices 3\` ($(printf %.1f "$t") s): ≤ 4 × without voices" "$r ×" "$(at_most "$r" 4)"
            k=$(peak 60v/voices8)
            goal "8 talkers, \`--voices 3\`: peak RSS ≤ 128 MiB" "$(mib "$k") MiB" "$(at_most "$k" $((128 * 1024)))"
            r=$(ratio "$(wall 60v/stems8)" "$(wall 60/talkers8)")
            goal "8 talkers, \`--stems\`: ≤ 2 × the mix alone" "$r ×" "$(at_most "$r" 2)"
        fi
    else
        echo "| 8 and 20 talkers | not measured: \`gorblet --help\` lists no \`--talkers\` | – |"
    fi
} | tee results.md
echo "(also in $data/results.md)" >&2

if [ "$micro" -eq 1 ]; then
    make_input 1
    echo
    GORBLET_BENCH_WAV=talk1.wav "$root/$build/bench/gorblet_micro"
fi

if [ "$python" -eq 1 ]; then
    if [ ! -d "$root/$build/python/gorblet" ]; then
        echo "bench.sh: build/bench has no Python module (pybind11-dev, python3-dev)" >&2
        exit 1
    fi
    # The interpreter the module was built for, which has its numpy.
    interpreter=$(sed -n 's/^_\{0,1\}Python3_EXECUTABLE:[A-Z]*=//p' "$root/$build/CMakeCache.txt" | head -n 1)
    echo
    PYTHONPATH="$root/$build/python" "${interpreter:-python3}" "$root/bench/python_goals.py" |
        tee -a results.md
fi

if [ "$batch" -eq 1 ]; then
    echo
    "$root/scripts/bench-batch.sh" --runs "$runs"
fi
