#!/usr/bin/env python3
"""Noisy copies of a corpus: babble under every utterance at a random SNR,
made on a Dask cluster.

    corpus_dask.py UTTERANCES OUT --babble a.wav b.wav ... [--workers 2]
    corpus_dask.py UTTERANCES OUT --babble a.wav ... --scheduler tcp://host:8786

Every WAV file of the folder UTTERANCES (16-bit PCM, any rate) gets a noisy
copy of the same name in OUT, and OUT/manifest.csv a row: utterance,
output, snr_db, seed. Row k (the files in sorted order, from 0) has the seed
SEED + k: its SNR is drawn from numpy.random.default_rng(seed), uniformly
from --min-snr to --max-snr, and its babble is gorblet's of that seed, so
that any row is made again from its seed alone, on any machine, whatever
ran where. The babble goes under the utterance by gorblet.add_babble, the
mixing of the program's --onto and --snr: the SNR is the utterance's mean
power over its sound (its 40 ms chunks above the silence threshold, so that
its pauses do not lower it) against the babble's mean power over the
utterance's span, and a mixture that would clip is brought down whole, the
SNR kept.

Without --scheduler a local cluster of --workers processes runs on this
machine (0: everything in this process, one file after another); with it,
the cluster at that address, whose workers have gorblet and see the same
files: they are handed absolute paths, so that a worker started in any
folder finds them. Each worker process decodes the babble's recordings once; a task
makes --batch files.
"""

import argparse
import csv
import os
import pathlib
import sys
import tempfile
import wave

import numpy as np

import gorblet

# The material of each worker process, made at its first file.
_materials = {}


def material_for(babble, rate):
    key = (tuple(babble), rate)
    if key not in _materials:
        _materials[key] = gorblet.Material(list(babble), rate=rate, channels=1)
    return _materials[key]


def read_wav(path):
    """A 16-bit PCM WAV file as float mono (the mean of its channels) and
    its rate."""
    with wave.open(str(path), "rb") as f:
        if f.getsampwidth() != 2:
            raise ValueError(f"{path}: 16-bit PCM only")
        values = np.frombuffer(f.readframes(f.getnframes()), "<i2")
        values = values.reshape(-1, f.getnchannels()).mean(axis=1) / 32768.0
        return values, f.getframerate()


def write_wav(path, values, rate):
    """16-bit mono PCM, written whole beside its name and renamed into place."""
    pcm = np.clip(np.rint(values * 32768.0), -32768, 32767).astype("<i2")
    temporary = path.with_name("." + path.name + ".part")
    with wave.open(str(temporary), "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(rate)
        f.writeframes(pcm.tobytes())
    os.replace(temporary, path)


def mix_one(job):
    """One row: the utterance of `job` with babble under it at the row's
    SNR, written to its output."""
    utterance, output, seed, babble, talkers, low, high = job
    speech, rate = read_wav(utterance)
    snr_db = float(np.random.default_rng(seed).uniform(low, high))
    try:
        mixture = gorblet.add_babble(speech, rate, material_for(babble, rate), snr_db,
                                     talkers=talkers, seed=seed)
    except gorblet.Error as e:
        # A silent utterance has no level to set the babble against.
        raise gorblet.Error(f"{utterance}: {e}") from e
    write_wav(pathlib.Path(output), mixture, rate)
    return {"utterance": str(utterance), "output": str(output), "snr_db": f"{snr_db:.3f}",
            "seed": seed}


def mix_batch(jobs):
    """Rows of several files in one task: the scheduler's cost per task is
    then shared by them."""
    return [mix_one(job) for job in jobs]


def jobs_of(args):
    # Absolute paths: a worker of a cluster runs in a folder of its own.
    utterances = sorted(pathlib.Path(args.utterances).resolve().glob("*.wav"))
    out = pathlib.Path(args.out).resolve()
    babble = tuple(os.path.abspath(b) for b in args.babble)
    return [(str(u), str(out / u.name), (args.seed + k) % 2**32, babble, args.talkers,
             args.min_snr, args.max_snr) for k, u in enumerate(utterances)]


def run(args):
    jobs = jobs_of(args)
    pathlib.Path(args.out).mkdir(parents=True, exist_ok=True)
    if args.scheduler is None and args.workers == 0:
        rows = [mix_one(job) for job in jobs]
    else:
        from dask.distributed import Client, LocalCluster

        if args.scheduler is not None:
            client = Client(args.scheduler)
        else:
            cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1,
                                   dashboard_address=None,
                                   local_directory=tempfile.mkdtemp(prefix="corpus-dask-"))
            client = Client(cluster)
        with client:
            batches = [jobs[k:k + args.batch] for k in range(0, len(jobs), args.batch)]
            rows = [row for batch in client.gather(client.map(mix_batch, batches, pure=False))
                    for row in batch]
    with open(pathlib.Path(args.out) / "manifest.csv", "w", newline="") as f:
        writer = csv.DictWriter(f, ["utterance", "output", "snr_db", "seed"])
        writer.writeheader()
        writer.writerows(rows)
    return len(rows)


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("utterances", help="folder of the utterances (*.wav)")
    p.add_argument("out", help="folder of the noisy copies and manifest.csv")
    p.add_argument("--babble", nargs="+", required=True, help="the recordings of the babble")
    p.add_argument("--talkers", type=int, default=8)
    p.add_argument("--min-snr", type=float, default=0.0)
    p.add_argument("--max-snr", type=float, default=20.0)
    p.add_argument("--seed", type=int, default=1, help="the seed of the first row")
    p.add_argument("--workers", type=int, default=2,
                   help="processes of the local cluster; 0 for none")
    p.add_argument("--scheduler", help="address of a running cluster's scheduler")
    p.add_argument("--batch", type=int, default=50, help="files in one task of the cluster")
    args = p.parse_args(argv)
    if args.batch < 1:
        p.error("--batch takes a whole number of files, at least 1")
    print(f"{run(args)} files written to {args.out}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
