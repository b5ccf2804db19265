#!/usr/bin/env bash
# Makes examples/talk.wav, the bundled recording for a first run: about 25 s
# of two synthetic voices talking, a sentence at a time with pauses between,
# as 16-bit stereo 44100 Hz WAV with the plain 44-byte header.
# Needs Debian's espeak-ng and sox, installed first when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh espeak-ng

# Fixed random numbers for sox's noise and dither: the same file on every run.
export SOX_OPTS=-R

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Two speakers take turns, as on a call-in show.
lines=(
    "en-us+m3|Good evening, and welcome back to the late show. The phones are open."
    "en-us+f3|Hi, thanks for taking my call. I listen every night."
    "en-us+m3|Glad to have you. So what is on your mind?"
    "en-us+f3|My neighbour parks his truck across my driveway, every single morning."
    "en-us+m3|Every morning? Have you tried talking to him?"
    "en-us+f3|I left a note on his windshield. He left one back that just said sorry."
)

parts=()
for i in "${!lines[@]}"; do
    voice=${lines[$i]%%|*}
    text=${lines[$i]#*|}
    espeak-ng -v "$voice" -s 170 -w "$work/raw$i.wav" "$text"
    sox "$work/raw$i.wav" -r 44100 -c 2 -b 16 "$work/line$i.wav" gain -n -3
    parts+=("$work/line$i.wav")
    # Pauses of varying length between the turns, for pause removal to drop.
    pause=$(printf '0.%d' $((5 + (i * 3) % 5)))
    sox -n -r 44100 -c 2 -b 16 "$work/pause$i.wav" trim 0 "$pause"
    parts+=("$work/pause$i.wav")
done

sox "${parts[@]}" "$work/speech.wav"

# A faint hiss under everything, as in a real studio: pauses are then quiet
# rather than digital zeros, so each stretch of the file is unlike any other
# (the end-to-end tests rely on that), and still far below gorblet's silence
# threshold of 5 % of full scale.
seconds=$(soxi -D "$work/speech.wav")
sox -n -r 44100 -c 2 -b 16 "$work/hiss.wav" synth "$seconds" whitenoise vol 0.005

# An empty comment keeps sox from writing a LIST chunk: the header stays the
# canonical 44 bytes.
sox -m -v 1 "$work/speech.wav" -v 1 "$work/hiss.wav" --comment "" \
    -r 44100 -c 2 -b 16 -e signed-integer examples/talk.wav
[ "$(head -c 40 examples/talk.wav | tail -c 4)" = data ] || {
    echo "examples/talk.wav: the data chunk does not start at byte 36" >&2
    exit 1
}
soxi examples/talk.wav
