#!/usr/bin/env python3
"""Measures the voice bank's Python goals and prints them as markdown rows.

    PYTHONPATH=build/release/python bench/voices_goals.py [--calls 200]

- Material.babble(4.0, talkers=8) at 16 kHz mono from examples/talk.wav,
  of a material with a bank of 16 voices within 3 semitones against the
  same material without one: the medians of N calls each, interleaved.
- The CPU time of making the bank of 16 voices against shifting the
  material once per voice: the CPU time a material with a bank takes over
  one without, for 16 voices against 16 times half of that of 2 voices
  (both voices of a bank of 2 are shifted).
"""

import argparse
import pathlib
import resource
import statistics
import time

import gorblet

TALK = str(pathlib.Path(__file__).resolve().parent.parent / "examples" / "talk.wav")


def cpu_seconds():
    # The process's own threads, which make the bank.
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def material_cpu(**bank):
    before = cpu_seconds()
    gorblet.Material(TALK, rate=16000, **bank)
    return cpu_seconds() - before


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", type=int, default=200)
    args = parser.parse_args()

    plain = gorblet.Material(TALK, rate=16000)
    banked = gorblet.Material(TALK, rate=16000, voices=16, voice_range=3)
    with_bank, without = [], []
    for seed in range(args.calls):
        for material, times in ((banked, with_bank), (plain, without)):
            start = time.perf_counter()
            material.babble(4.0, talkers=8, seed=seed)
            times.append(time.perf_counter() - start)
    a, b = statistics.median(with_bank), statistics.median(without)

    bare = statistics.median(material_cpu() for _ in range(3))
    two = statistics.median(material_cpu(voices=2, voice_range=3) for _ in range(3)) - bare
    sixteen = statistics.median(material_cpu(voices=16, voice_range=3) for _ in range(3)) - bare
    once_per_voice = 16 * two / 2

    def met(ok):
        return "met" if ok else "**NOT met**"

    print("| goal | measured | |")
    print("|---|--:|---|")
    print("| `babble(4.0, talkers=8)` with a 16-voice bank ({:.2f} ms) ≤ 1.5 × without "
          "({:.2f} ms) | {:.2f} × | {} |".format(1000 * a, 1000 * b, a / b, met(a / b <= 1.5)))
    print("| the bank of 16 voices ({:.2f} s of CPU) ≤ 2 × shifting once per voice "
          "({:.2f} s) | {:.2f} × | {} |".format(sixteen, once_per_voice, sixteen / once_per_voice,
                                                  met(sixteen / once_per_voice <= 2)))


if __name__ == "__main__":
    main()
