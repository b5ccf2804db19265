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
- add_babble of a 3 s utterance, 8 talkers, at 16 kHz against numpy scaling
  a slice of babble made beforehand to the SNR and adding it; at 44.1 kHz
  against the same with the slice resampled from 16 kHz first, by
  torchaudio where it is installed, else by torchaudio's method (a windowed
  sinc as one strided conv1d, its kernel made once) written out in torch:
  the medians of 300 calls each, interleaved.
- A torch DataLoader over N 3-second utterances at 16 kHz under
  AddBabble(talkers=(3, 8)) of a material of 8 recordings, batches of 16:
  clips per second of its second pass with 4 persistent workers against
  num_workers=0.
"""

import argparse
import math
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


def sinc_resampler(torch, orig, new, width=6, rolloff=0.99):
    """torchaudio's resampling (a Hann-windowed sinc, one strided conv1d over
    every phase), its kernel made once: x (time,) at orig -> at new."""
    g = math.gcd(orig, new)
    orig, new = orig // g, new // g
    base = min(orig, new) * rolloff
    reach = math.ceil(width * orig / base)
    idx = torch.arange(-reach, reach + orig, dtype=torch.float64)[None, None] / orig
    t = (torch.arange(0, -new, -1, dtype=torch.float64)[:, None, None] / new + idx) * base
    t = t.clamp(-width, width)
    window = torch.cos(t * math.pi / width / 2) ** 2
    t = t * math.pi
    kernel = (torch.where(t == 0, torch.ones_like(t), torch.sin(t) / t) * window * base / orig)
    kernel = kernel.to(torch.float32)

    def resample(x):
        frames = x.shape[-1]
        padded = torch.nn.functional.pad(x[None, None], (reach, reach + orig))
        y = torch.nn.functional.conv1d(padded, kernel, stride=orig)
        return y.transpose(1, 2).reshape(-1)[:math.ceil(new * frames / orig)]

    return resample


def add_babble_against_numpy(calls=300):
    """Medians of add_babble and of the least a mixer does, at 16 kHz and
    at 44.1 kHz, and what resampled the slice."""
    import torch

    try:
        import torchaudio

        resample = torchaudio.transforms.Resample(16000, 44100)
        resampler = "torchaudio"
    except ImportError:
        resample = sinc_resampler(torch, 16000, 44100)
        resampler = "torchaudio's method in torch (no torchaudio)"
    torch.set_num_threads(1)
    material = gorblet.Material(TALK, rate=16000)
    babble = np.asarray(material.babble(60.0, talkers=8, seed=1))[:, 0]
    rng = np.random.default_rng(2)
    out = {}
    for rate in (16000, 44100):
        utterance = (rng.standard_normal(3 * rate) * 0.1).astype(np.float32)
        gorblet.add_babble(utterance, rate, material, 5.0, talkers=8, seed=0)  # decoded once
        mine, theirs = [], []
        n16 = 3 * 16000
        for k in range(calls):
            t = time.perf_counter()
            gorblet.add_babble(utterance, rate, material, 5.0, talkers=8, seed=k)
            mine.append(time.perf_counter() - t)
            t = time.perf_counter()
            start = int(rng.integers(0, babble.size - n16))
            part = babble[start:start + n16]
            if rate != 16000:
                part = resample(torch.from_numpy(part)).numpy()
            gain = math.sqrt(float(np.mean(np.square(utterance))) /
                             float(np.mean(np.square(part))) / 10 ** 0.5)
            utterance + part[:utterance.size] * np.float32(gain)
            theirs.append(time.perf_counter() - t)
        out[rate] = statistics.median(mine), statistics.median(theirs)
    return out, resampler


def dataloader_clips_per_second(utterances, workers):
    """Clips per second of the loader's second pass over the utterances:
    the workers (kept between passes) have started, as in a training run
    of many passes."""
    import torch

    material = gorblet.Material([(np.asarray(TALK_VALUES[k::8]), 16000) for k in range(8)],
                                rate=16000)
    speech = (np.random.default_rng(3).standard_normal(60 * 16000) * 0.1).astype(np.float32)

    class Utterances(torch.utils.data.Dataset):
        def __init__(self):
            self.augment = gorblet.AddBabble(material, 0.0, 15.0, seed=4)

        def __len__(self):
            return utterances

        def __getitem__(self, k):
            start = (k * 7919) % (speech.size - 48000)
            return torch.from_numpy(self.augment(speech[start:start + 48000], 16000))

    loader = torch.utils.data.DataLoader(Utterances(), batch_size=16, num_workers=workers,
                                         persistent_workers=workers > 0)
    for _ in loader:
        pass
    t = time.perf_counter()
    count = sum(batch.shape[0] for batch in loader)
    return count / (time.perf_counter() - t)


def talk_values():
    with wave.open(str(TALK), "rb") as f:
        values = np.frombuffer(f.readframes(f.getnframes()), "<i2").reshape(-1, f.getnchannels())
    return values.mean(axis=1).astype(np.float32) / 32768


TALK_VALUES = talk_values()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--utterances", type=int, default=2000)
    args = p.parse_args()
    onto, resampler = add_babble_against_numpy()
    loader_alone = dataloader_clips_per_second(args.utterances, 0)
    loader_four = dataloader_clips_per_second(args.utterances, 4)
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
        ("add_babble, 3 s at 16 kHz, 8 talkers: ≤ 2 × numpy scaling and adding a slice",
         f"{onto[16000][0] * 1e3:.3f} ms against {onto[16000][1] * 1e3:.3f} ms, "
         f"{onto[16000][0] / onto[16000][1]:.1f} ×", onto[16000][0] <= 2 * onto[16000][1]),
        ("add_babble, 3 s at 44.1 kHz: ≤ 2 × the slice resampled, scaled and added",
         f"{onto[44100][0] * 1e3:.3f} ms against {onto[44100][1] * 1e3:.3f} ms "
         f"({resampler}), {onto[44100][0] / onto[44100][1]:.1f} ×",
         onto[44100][0] <= 2 * onto[44100][1]),
        (f"DataLoader, {args.utterances} utterances, AddBabble: 4 workers ≥ 3 × num_workers=0",
         f"{loader_four:.0f} against {loader_alone:.0f} clips/s, "
         f"{loader_four / loader_alone:.1f} ×", loader_four >= 3 * loader_alone),
    ]
    print("| goal | measured | |\n|---|--:|---|")
    for goal, measured, met in rows:
        print(f"| {goal} | {measured} | {'met' if met else '**NOT met**'} |")


if __name__ == "__main__":
    main()
