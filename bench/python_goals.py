#!/usr/bin/env python3
"""Measures the Python module's goals and prints them as a markdown table.

    PYTHONPATH=build/release/python bench/python_goals.py [--utterances 2000]

- Material.babble(4.0, talkers=8) at 16 kHz mono from examples/talk.wav,
  against numpy summing eight random 4-second slices of material as long
  (the least work any mixer does): the medians of 200 calls each, the two
  interleaved call by call.
- Calls per second of babble(4.0, talkers=8) from eight Python threads at
  once against one thread, 3 s each.
- examples/corpus_dask.py over N 3-second utterances at 16 kHz (made in a
  temporary folder) on a local cluster of one worker process and of two.
"""

import argparse
import pathlib
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import wave

import numpy as np

import gorblet

ROOT = pathlib.Path(__file__).resolve().parents[1]
TALK = ROOT / "examples" / "talk.wav"


def babble_against_numpy(material, calls=200):
    rng = np.random.default_rng(0)
    speech = np.asarray(material.babble(material.seconds[0], seed=0, fade_ms=0))[:, 0]
    n = 4 * material.rate
    mine, theirs = [], []
    for k in range(calls):
        t = time.perf_counter()
        material.babble(4.0, talkers=8, seed=k)
        mine.append(time.perf_counter() - t)
        t = time.perf_counter()
        out = np.zeros(n, np.float32)
        for start in rng.integers(0, speech.size - n, 8):
            out += speech[start:start + n]
        theirs.append(time.perf_counter() - t)
    return statistics.median(mine), statistics.median(theirs)


def calls_per_second(material, threads, seconds=3.0):
    counts = [0] * threads
    stop = time.perf_counter() + seconds

    def work(k):
        while time.perf_counter() < stop:
            material.babble(4.0, talkers=8, seed=k)
            counts[k] += 1

    workers = [threading.Thread(target=work, args=(k,)) for k in range(threads)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    return sum(counts) / seconds


def dask_seconds(utterances, workers):
    with tempfile.TemporaryDirectory() as folder:
        corpus = pathlib.Path(folder) / "in"
        corpus.mkdir()
        rng = np.random.default_rng(1)
        for k in range(utterances):
            with wave.open(str(corpus / f"u{k:05d}.wav"), "wb") as f:
                f.setnchannels(1)
                f.setsampwidth(2)
                f.setframerate(16000)
                f.writeframes((rng.standard_normal(48000) * 3000).astype("<i2").tobytes())
        t = time.perf_counter()
        subprocess.run([sys.executable, str(ROOT / "examples" / "corpus_dask.py"), str(corpus),
                        str(pathlib.Path(folder) / "out"), "--babble", str(TALK),
                        "--workers", str(workers)], check=True, capture_output=True)
        return time.perf_counter() - t


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--utterances", type=int, default=2000)
    args = p.parse_args()
    material = gorblet.Material(TALK, rate=16000)
    mine, theirs = babble_against_numpy(material)
    one = calls_per_second(material, 1)
    eight = calls_per_second(material, 8)
    alone = dask_seconds(args.utterances, 1)
    two = dask_seconds(args.utterances, 2)
    rows = [
        ("babble(4.0, talkers=8): ≤ 3 × numpy's 8 slices",
         f"{mine * 1e3:.3f} ms against {theirs * 1e3:.3f} ms, {mine / theirs:.1f} ×",
         mine <= 3 * theirs),
        ("8 threads: ≥ 4 × the calls per second of one",
         f"{eight:.0f} against {one:.0f}, {eight / one:.1f} ×", eight >= 4 * one),
        (f"Dask, {args.utterances} utterances: 2 workers ≥ 1.6 × as fast as 1",
         f"{two:.1f} s against {alone:.1f} s, {alone / two:.2f} ×", alone >= 1.6 * two),
    ]
    print("| goal | measured | |\n|---|--:|---|")
    for goal, measured, met in rows:
        print(f"| {goal} | {measured} | {'met' if met else '**NOT met**'} |")


if __name__ == "__main__":
    main()
