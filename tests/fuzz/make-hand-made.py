#!/usr/bin/env python3
"""Writes the hand-made inputs of tests/fuzz/regressions (hand-*.wav): WAV
files at the edges the reader and a scramble must survive, for the
regression test to run through every fuzz harness next to the fuzzers' own
findings. Run from anywhere; it rewrites the files in place."""

import math
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "regressions")


def chunk(tag, body, declared=None):
    size = len(body) if declared is None else declared
    pad = b"\0" if len(body) % 2 else b""
    return tag + struct.pack("<I", size) + body + pad


def fmt(tag=1, channels=2, rate=44100, bits=16, align=None, extra=b""):
    align = channels * ((bits + 7) // 8) if align is None else align
    return struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits) + extra


def riff(chunks, size=None, magic=b"RIFF"):
    body = b"WAVE" + chunks
    return magic + struct.pack("<I", len(body) if size is None else size) + body


def pcm16(frames):
    return b"".join(struct.pack("<hh", l, r) for l, r in frames)


def settings(level, intelligibility, seed, target, fade, block):
    """A trailing chunk whose last bytes are the run harness's settings
    (fuzz/harness.cpp reads them from the very last byte backwards)."""
    at = [level & 0xFF, level >> 8, intelligibility - 1, *struct.pack("<I", seed),
          *struct.pack("<I", target)[:3], fade // 9, *struct.pack("<H", block - 1)]
    # A byte ahead of them keeps the body even, so no pad byte follows.
    return chunk(b"gset", b"\0" + bytes(reversed(at)))


def speech(frames):
    return [(int(12000 * math.sin(i / 9.0)), int(-9000 * math.sin(i / 13.0)))
            for i in range(frames)]


def write(name, data):
    with open(os.path.join(HERE, "hand-" + name + ".wav"), "wb") as f:
        f.write(data)


loud = speech(3 * 1764 + 5)
# A single frame: the material is one chunk of it, read round and round by
# pieces of up to twelve chunks, with the longest fade.
write("one-frame", riff(chunk(b"fmt ", fmt()) + chunk(b"data", pcm16([(20000, -20000)])) +
                        settings(100, 12, 7, 3 * 44100, 2295, 1)))
write("one-frame-bare", riff(chunk(b"fmt ", fmt()) + chunk(b"data", pcm16([(1, 28672)]))))
# One frame past whole chunks: the last chunk is filled up from the start.
write("chunk-and-a-frame", riff(chunk(b"fmt ", fmt()) + chunk(b"data", pcm16(loud[:1765])) +
                                settings(5000, 5, 1, 44100, 441, 7)))
write("silent", riff(chunk(b"fmt ", fmt()) + chunk(b"data", pcm16([(30, -30)] * 4000)) +
                     settings(100, 8, 1, 44100, 0, 64)))
# Cut off inside the fmt chunk and inside the data chunk.
write("truncated-fmt", riff(chunk(b"fmt ", fmt())[:8 + 9]))
write("truncated-data", riff(chunk(b"fmt ", fmt()) +
                             chunk(b"data", pcm16(loud[:40]), declared=100000))[:-3])
# Sizes that claim far more than the file holds.
write("huge-data-size", riff(chunk(b"fmt ", fmt()) +
                             chunk(b"data", pcm16(loud[:3000]), declared=0xFFFFFFFF),
                             size=0xFFFFFFFF))
write("huge-fmt-size", riff(chunk(b"fmt ", fmt(), declared=0xFFFFFFF0) + pcm16(loud[:100])))
ds64 = struct.pack("<QQQI", 1 << 62, 1 << 62, 1 << 62, 0)
write("rf64-huge", riff(chunk(b"ds64", ds64) + chunk(b"fmt ", fmt()) +
                        chunk(b"data", pcm16(loud[:2000]), declared=0xFFFFFFFF),
                        size=0xFFFFFFFF, magic=b"RF64"))
# Odd sizes: a chunk of odd size without its pad byte, a partial last frame
# of 24-bit audio, a block align of 0.
write("odd-chunk-no-pad", riff(b"LIST" + struct.pack("<I", 3) + b"abc" + chunk(b"fmt ", fmt()) +
                               chunk(b"data", pcm16(loud[:1800]))))
s24 = b"".join(struct.pack("<i", v)[:3] for l, r in loud[:2000] for v in (l * 256, r * 256))
write("partial-frame-24bit", riff(chunk(b"fmt ", fmt(bits=24)) + chunk(b"data", s24 + b"\1\2\3\4\5") +
                                  settings(0, 9, 3, 2 * 44100, 0, 4096)))
write("zero-block-align", riff(chunk(b"fmt ", fmt(align=0)) + chunk(b"data", pcm16(loud[:500]))))
# WAVE_FORMAT_EXTENSIBLE whose chunk is shorter than its cbSize says.
write("extensible-short", riff(chunk(b"fmt ", fmt(tag=0xFFFE, extra=struct.pack("<H", 22))) +
                               chunk(b"data", pcm16(loud[:500]))))
# Floats beyond full scale, infinities and NaNs, which must clamp.
odd_floats = [0.5, -0.5, 1e30, -1e30, float("inf"), float("-inf"), float("nan"), -0.0, 1.0, -1.0]
f32 = b"".join(struct.pack("<f", odd_floats[i % len(odd_floats)]) for i in range(2 * 1800))
write("float-beyond-full-scale", riff(chunk(b"fmt ", fmt(tag=3, bits=32)) + chunk(b"data", f32) +
                                      settings(1638, 6, 11, 44100, 900, 100)))
f64 = b"".join(struct.pack("<d", odd_floats[i % len(odd_floats)] * 3e300) for i in range(2 * 900))
write("double-beyond-full-scale", riff(chunk(b"fmt ", fmt(tag=3, bits=64)) + chunk(b"data", f64)))
# Two frames at the lowest rate, 44 times as long once resampled (refused
# where the build does not resample).
write("two-frames-at-1000hz", riff(chunk(b"fmt ", fmt(channels=1, rate=1000, bits=8)) +
                                   chunk(b"data", b"\x10\xf0") + settings(10, 12, 2, 3 * 44100, 0, 1)))
# Six seconds of syllables and pauses in 8-bit mono at 4000 Hz: material
# longer than the skips, so the plan skips and starts over rather than only
# reading round a short one (refused where the build does not resample).
syllables = bytes(128 + (int(100 * math.sin(i / 3.0)) if (i // 1500) % 3 else (i * 7) % 5 - 2)
                  for i in range(6 * 4000))
write("six-seconds-at-4000hz", riff(chunk(b"fmt ", fmt(channels=1, rate=4000, bits=8)) +
                                    chunk(b"data", syllables) + settings(1000, 7, 99, 3 * 44100, 220, 333)))
