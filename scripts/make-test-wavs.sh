#!/usr/bin/env bash
# Makes the small real WAV files under tests/wav/data with Debian's sox and
# ffmpeg, one per variant the reader accepts, each a 50 ms tone of 1000 Hz on
# the left and 1500 Hz on the right (mono files carry the 1000 Hz one). Next
# to every WAV file at 44100 Hz it stores sox's own decode of it to 16-bit
# stereo as raw little-endian values (<name>.s16), which the tests compare
# against. Files of the other formats, read through libsndfile, are made of
# the same tone; the lossless ones from a WAV file here, whose values they
# must give.
# Needs sox and ffmpeg, installed first when missing. Run from anywhere.
set -euo pipefail
"$(dirname "$0")/setup-debian.sh" sox ffmpeg
out="$(cd "$(dirname "$0")/.." && pwd)/tests/wav/data"
rm -rf "$out" && mkdir -p "$out"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

len=0.05
# -D everywhere: no dither, so the files and the references are repeatable.
tone() { sox -D -n -r "$1" -c 2 -b 24 "$tmp/master_$1.wav" synth "$len" sine 1000 sine 1500 gain -6; }
tone 44100
tone 48000
master="$tmp/master_44100.wav"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

# 44100 Hz variants: name, then how they are made.
sox -D "$master" -b 16 -e signed-integer "$out/sox_s16.wav"
ff -i "$master" -c:a pcm_s16le "$out/ffmpeg_s16_list.wav"            # LIST chunk
sox -D "$master" -b 24 "$out/sox_s24_extensible.wav"
sox -D "$master" -b 32 -e signed-integer "$out/sox_s32_extensible.wav"
sox -D "$master" -b 32 -e floating-point "$out/sox_f32_fact.wav"              # plain float, fact chunk
ff -i "$master" -c:a pcm_f32le "$out/ffmpeg_f32_extensible.wav"
ff -i "$master" -c:a pcm_f64le "$out/ffmpeg_f64_extensible.wav"
sox -D "$master" -b 8 -e unsigned-integer "$out/sox_u8.wav"
sox -D "$master" -e a-law "$out/sox_alaw.wav"
sox -D "$master" -e u-law "$out/sox_mulaw.wav"
sox -D "$master" -b 16 "$out/sox_mono.wav" remix 1
sox -D -n -r 44100 -c 6 -b 16 "$out/sox_6ch.wav" synth "$len" \
    sine 1000 sine 1500 sine 300 sine 400 sine 500 sine 600 gain -6
ff -i "$master" -c:a pcm_s16le -rf64 always "$out/ffmpeg_rf64.wav"
sox -D "$master" -b 16 -B "$out/sox_rifx.wav"

# Other rates: checked by frequency and length only.
sox -D "$tmp/master_48000.wav" -b 16 "$out/sox_48k.wav"
sox -D "$master" -b 16 -r 22050 "$out/sox_22k_mono.wav" remix 1
sox -D "$master" -r 8000 -e u-law "$out/sox_8k_mulaw.wav" remix 1

# Other formats. Lossless: made from the WAV file named, values unchanged.
ff -i "$out/sox_s16.wav" -c:a flac "$out/ffmpeg_s16.flac"
sox -D "$out/sox_s24_extensible.wav" "$out/sox_s24_mono.flac" remix 1     # its left channel
sox -D "$out/sox_s16.wav" "$out/sox_s16.aiff"
ff -i "$out/sox_f32_fact.wav" -c:a pcm_f32be "$out/ffmpeg_f32.aifc"       # AIFF-C, fl32
# Lossy: checked by frequency and length only.
ff -i "$master" -c:a libvorbis -q:a 2 "$out/ffmpeg_vorbis.ogg"
ff -i "$master" -c:a libopus -b:a 64k "$out/ffmpeg.opus"                  # decoded at 48000 Hz
ff -i "$master" -c:a libmp3lame -b:a 64k "$out/ffmpeg.mp3"                # LAME tag: exact length

for f in "$out"/*.wav; do
    [ "$(soxi -r "$f")" = 44100 ] || continue
    case "$(soxi -c "$f")" in
    1) remix=(remix 1 1) ;;
    2) remix=() ;;
    *) remix=(remix 1 2) ;;
    esac
    sox -D "$f" -b 16 -e signed-integer -L -t raw "${f%.wav}.s16" "${remix[@]}"
done
ls -l "$out"
