#!/usr/bin/env bash
# Builds gorblet for 64-bit Windows (build/windows, the windows preset) and
# runs it under Debian's wine: the unit tests through ctest, then a whole
# session on pipes, as a user of gorblet.exe would have it, a run whose
# input is missing, and command lines whose files must match those of the
# Linux release build byte for byte. Installs the cross compiler and wine
# first when missing.
# Needs no display and no standard input.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
scripts/setup-debian.sh g++-mingw-w64-x86-64 googletest wine64 wine

build=$root/build/windows
cmake --workflow --preset windows </dev/null

# The wrapper that ctest runs the tests with (cmake/wine-run.sh.in): the
# build's own prefix, no display, no diagnostics.
wine=$build/wine-run.sh
exe=$build/app/gorblet.exe
work=$build/wine-session
rm -rf "$work"
mkdir -p "$work/good" "$work/missing"
cp examples/talk.wav "$work/good/"

fail() {
    echo "wine-test.sh: $*" >&2
    exit 1
}

# Runs gorblet.exe in folder $1 on the answers $2; leaves its console output
# in $1.out and $1.err and its exit status in $status. The time limit only
# turns a run that waits for a key it will never get into a failure.
run() {
    status=0
    (cd "$1" && printf '%s' "$2" | timeout 120 "$wine" "$exe" >"$1.out" 2>"$1.err") || status=$?
}

# The C runtime of a Windows program writes text with CR LF line ends, and
# wine passes the bytes on as they are: these are the program's own.
lines() { printf '%s\r\n' "$@"; }
dialogue=(
    "'gorblet' takes a .wav file, and makes a scrunched, scrambled mess out of it."
    "it works best w/ samples of conversation without much background noise or "
    "music. works great for AM talk radio!"
    ""
    "File name for wav file (omit ending '.wav'):Length of output file in seconds:Intelligibility (5-12)(5=hash,12=some recognizable words):File in:talk.wav"
    "File out:talk_out.wav"
)
key_prompt="Press any key to continue . . . "

# File $2 must hold exactly what $1 holds; differences are shown with the
# line ends made visible.
expect_text() {
    if ! cmp -s "$1" "$2"; then
        diff <(cat -A "$1") <(cat -A "$2") >&2 || true
        fail "$3: the console output differs from the expected one (< expected, > got)"
    fi
}

le() { od -An -t "u$2" --endian=little -j "$3" -N "$2" "$1" | tr -d ' '; }
tag() { head -c $(($2 + 4)) "$1" | tail -c 4; }

# A canonical WAV file of 16-bit stereo at 44100 Hz, whole 40 ms chunks
# (1764 frames), at least $2 seconds and less than one longest piece ($3
# chunks) more.
expect_wav() {
    local file=$1 seconds=$2 longest=$3
    [ -f "$file" ] || fail "no $file"
    local size
    size=$(stat -c %s "$file")
    [ "$size" -ge 44 ] || fail "$file: $size bytes, less than a header"
    local field want
    for field in "0 RIFF" "8 WAVE" "12 fmt " "36 data"; do
        want=${field#* }
        [ "$(tag "$file" "${field%% *}")" = "$want" ] || fail "$file: no '$want' at byte ${field%% *}"
    done
    for field in "4 4 $((size - 8))" "16 4 16" "20 2 1" "22 2 2" "24 4 44100" "28 4 176400" \
        "32 2 4" "34 2 16" "40 4 $((size - 44))"; do
        read -r at bytes want <<<"$field"
        [ "$(le "$file" "$bytes" "$at")" = "$want" ] ||
            fail "$file: header field at byte $at is $(le "$file" "$bytes" "$at"), not $want"
    done
    [ $(((size - 44) % 4)) -eq 0 ] || fail "$file: $((size - 44)) bytes of audio, not whole frames"
    local frames=$(((size - 44) / 4))
    [ $((frames % 1764)) -eq 0 ] || fail "$file: $frames frames, not whole chunks of 1764"
    [ "$frames" -ge $((seconds * 44100)) ] || fail "$file: $frames frames, shorter than $seconds s"
    [ "$frames" -lt $((seconds * 44100 + longest * 1764)) ] ||
        fail "$file: $frames frames, longer than $seconds s and one piece"
}

echo "== gorblet.exe under wine: a session on pipes"
run "$work/good" $'talk\n3\n7\n'
[ "$status" -eq 0 ] || { cat "$work/good.err" >&2; fail "exit status $status, not 0"; }
lines "${dialogue[@]}" "Deleting pauses in sample...done." "Building final sample.done" \
    "$key_prompt" >"$work/good.expected"
# A dot for every 51 pieces; how many pieces there are is up to chance.
sed 's/^\(Building final sample\.\)\.*done/\1done/' "$work/good.out" >"$work/good.undotted"
expect_text "$work/good.expected" "$work/good.undotted" "session"
[ ! -s "$work/good.err" ] || { cat "$work/good.err" >&2; fail "session: output on standard error"; }
# shellcheck disable=SC2012 # the names are ours
left=$(ls -A "$work/good" | tr '\n' ' ')
[ "$left" = "talk.wav talk_out.wav " ] || fail "session: left $left"
expect_wav "$work/good/talk_out.wav" 3 7

echo "== gorblet.exe under wine: the input missing"
run "$work/missing" $'talk\n3\n7\n'
[ "$status" -eq 1 ] || fail "missing input: exit status $status, not 1"
lines "${dialogue[@]}" "$key_prompt" >"$work/missing.expected"
expect_text "$work/missing.expected" "$work/missing.out" "missing input"
lines "gorblet: cannot open talk.wav: No such file or directory" >"$work/missing.err.expected"
expect_text "$work/missing.err.expected" "$work/missing.err" "missing input, standard error"
[ -z "$(ls -A "$work/missing")" ] || fail "missing input: left $(ls -A "$work/missing")"

echo "== gorblet.exe under wine: the same bytes as the Linux build for the same arguments"
# A seed makes the same file on every platform; the Linux release build is
# the reference. The Windows build has no resampler and refuses other rates,
# so every input is at 44100 Hz; the two converted copies take the decoder's
# float and 24-bit mono paths.
cmake --preset release >/dev/null
cmake --build --preset release --target gorblet
linux=$root/build/release/app/gorblet
same=$build/wine-same
rm -rf "$same"
mkdir -p "$same/linux" "$same/windows"
cp examples/talk.wav "$same/linux/"
sox examples/talk.wav -e floating-point -b 32 "$same/linux/talk_float.wav"
sox examples/talk.wav -c 1 -b 24 "$same/linux/talk_mono24.wav"
cp "$same/linux/"*.wav "$same/windows/"
settings=(
    "--seed 1 --fade 0 -l 5 talk.wav"
    "--seed 2 -l 12 talk.wav"
    "--seed 3 --intelligibility 5 -l 20 talk.wav"
    "--seed 4 --intelligibility 12 --fade 0 -l 7.3 talk.wav"
    "--seed 5 --threshold -30dB -l 30 talk.wav"
    "--seed 4294967295 --fade 50 -l 0.5 talk.wav"
    "--seed 6 talk.wav"
    "--seed 7 -i 9 -l 10 talk_float.wav"
    "--seed 8 --threshold 2% -l 10 talk_mono24.wav"
)
for i in "${!settings[@]}"; do
    read -ra args <<<"${settings[$i]}"
    args=(-o "out$i.wav" --edit-list "edits$i.csv" "${args[@]}")
    (cd "$same/linux" && "$linux" "${args[@]}") || fail "Linux build: ${settings[$i]} failed"
    status=0
    (cd "$same/windows" && timeout 120 "$wine" "$exe" "${args[@]}" 2>"$same/err$i") || status=$?
    [ "$status" -eq 0 ] || { cat "$same/err$i" >&2; fail "${settings[$i]}: exit status $status"; }
    [ ! -s "$same/err$i" ] || { cat "$same/err$i" >&2; fail "${settings[$i]}: output on standard error"; }
    for file in "out$i.wav" "edits$i.csv"; do
        cmp "$same/linux/$file" "$same/windows/$file" ||
            fail "${settings[$i]}: $file differs from the Linux build's"
    done
done

# Nothing of wine's is left running once the script is done.
WINEPREFIX=$build/wine wineserver -w
echo "gorblet.exe under wine: the session and the missing input as expected, the same files as on Linux"
