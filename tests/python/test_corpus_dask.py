"""examples/corpus_dask.py: the same files on a cluster of two worker
processes as one after another."""

import csv
import os
import subprocess
import sys
import wave

import numpy as np
import pytest

import gorblet
from conftest import SOURCE_DIR, TALK, speech_like, write_wav

pytest.importorskip("dask.distributed")
SCRIPT = SOURCE_DIR / "examples" / "corpus_dask.py"


def test_a_cluster_writes_the_files_of_a_sequential_run(tmp_path):
    corpus = tmp_path / "corpus"
    corpus.mkdir()
    for k in range(6):
        values = (speech_like(1 + k / 4, 16000, seed=k) * 20000).astype(np.int16)
        write_wav(corpus / f"u{k}.wav", values, 16000)

    def run(out, workers):
        done = subprocess.run(
            [sys.executable, str(SCRIPT), str(corpus), str(out), "--babble", str(TALK),
             "--talkers", "3", "--seed", "40", "--workers", str(workers), "--batch", "2"],
            capture_output=True, text=True, cwd=tmp_path, env=os.environ, timeout=300)
        assert done.returncode == 0, done.stderr
        with open(out / "manifest.csv") as f:
            return list(csv.DictReader(f))

    alone = run(tmp_path / "alone", 0)
    cluster = run(tmp_path / "cluster", 2)
    assert [r["seed"] for r in alone] == [str(40 + k) for k in range(6)]
    assert [(r["snr_db"], r["seed"]) for r in cluster] == [(r["snr_db"], r["seed"]) for r in alone]
    for k in range(6):
        name = f"u{k}.wav"
        assert (tmp_path / "cluster" / name).read_bytes() == (tmp_path / "alone" / name).read_bytes()
        assert (tmp_path / "alone" / name).stat().st_size > 44

    # A row is add_babble of its seed and SNR, in 16 bits.
    row = alone[4]
    seed = int(row["seed"])
    snr_db = float(np.random.default_rng(seed).uniform(0.0, 20.0))
    assert row["snr_db"] == f"{snr_db:.3f}"
    speech = (speech_like(2, 16000, seed=4) * 20000).astype(np.int16) / 32768.0
    mixture = gorblet.add_babble(speech, 16000, gorblet.Material(TALK, rate=16000), snr_db,
                                 talkers=3, seed=seed)
    with wave.open(str(tmp_path / "alone" / "u4.wav"), "rb") as f:
        written = np.frombuffer(f.readframes(f.getnframes()), "<i2")
    assert np.array_equal(written, np.clip(np.rint(mixture[:, 0] * 32768.0), -32768, 32767))
