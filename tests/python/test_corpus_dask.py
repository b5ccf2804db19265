"""examples/corpus_dask.py: the same files on a cluster of two worker
processes as one after another."""

import csv
import os
import socket
import subprocess
import sys
import time
import wave

import numpy as np
import pytest

import gorblet
from conftest import SOURCE_DIR, TALK, speech_like, write_wav

pytest.importorskip("dask.distributed")
SCRIPT = SOURCE_DIR / "examples" / "corpus_dask.py"


def make_corpus(folder, count=6):
    folder.mkdir()
    for k in range(count):
        values = (speech_like(1 + k / 4, 16000, seed=k) * 20000).astype(np.int16)
        write_wav(folder / f"u{k}.wav", values, 16000)


def run_example(cwd, corpus, out, *options):
    """Runs the example in `cwd` with relative paths; its manifest's rows."""
    done = subprocess.run(
        [sys.executable, str(SCRIPT), os.path.relpath(corpus, cwd), os.path.relpath(out, cwd),
         "--babble", os.path.relpath(TALK, cwd), "--talkers", "3", "--seed", "40", "--batch", "2",
         *options],
        capture_output=True, text=True, cwd=cwd, env=os.environ, timeout=300)
    assert done.returncode == 0, done.stderr
    with open(out / "manifest.csv") as f:
        return list(csv.DictReader(f))


def test_a_cluster_writes_the_files_of_a_sequential_run(tmp_path):
    corpus = tmp_path / "corpus"
    make_corpus(corpus)

    def run(out, workers):
        return run_example(tmp_path, corpus, out, "--workers", str(workers))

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
    assert np.array_equal(written, np.clip(np.rint(mixture * 32768.0), -32768, 32767))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# Workers started as the dask command line starts them, each in a folder of
# its own: handed the relative paths of the caller's folder, they failed
# with FileNotFoundError.
def test_workers_started_in_other_folders_find_the_files(tmp_path):
    corpus = tmp_path / "here" / "corpus"
    (tmp_path / "here").mkdir()
    make_corpus(corpus, 4)
    alone = run_example(tmp_path / "here", corpus, tmp_path / "here" / "alone", "--workers", "0")
    address = f"tcp://127.0.0.1:{free_port()}"
    env = {**os.environ, "DASK_DISTRIBUTED__WORKER__DAEMON": "False"}
    started = []
    try:
        started.append(subprocess.Popen(
            [sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
             "--port", address.rsplit(":", 1)[1], "--dashboard-address", ":0"],
            cwd=tmp_path, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        for k in range(2):
            folder = tmp_path / f"worker{k}"
            folder.mkdir()
            started.append(subprocess.Popen(
                [sys.executable, "-m", "distributed.cli.dask_worker", address, "--nthreads", "1",
                 "--host", "127.0.0.1", "--no-dashboard", "--local-directory", str(folder)],
                cwd=folder, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        from dask.distributed import Client

        with Client(address, timeout=60) as client:
            client.wait_for_workers(2, timeout=60)
        cluster = run_example(tmp_path / "here", corpus, tmp_path / "here" / "cluster",
                              "--scheduler", address)
    finally:
        for process in reversed(started):
            process.terminate()
        for process in started:
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()
    assert [(r["snr_db"], r["seed"]) for r in cluster] == [(r["snr_db"], r["seed"]) for r in alone]
    for k in range(4):
        name = f"u{k}.wav"
        assert ((tmp_path / "here" / "cluster" / name).read_bytes()
                == (tmp_path / "here" / "alone" / name).read_bytes())


def _babble_bytes(material):
    return material.babble(2.0, talkers=3, seed=21).tobytes()


# A Material handed to a task travels as its paths or arrays and settings,
# and makes the same babble in the worker's process.
@pytest.mark.parametrize("made_of", ["paths", "arrays"])
def test_a_material_goes_to_a_dask_worker(tmp_path, made_of):
    from dask.distributed import Client, LocalCluster

    inputs = [str(TALK)] if made_of == "paths" else [speech_like(3, 22050, seed=1)]
    material = gorblet.Material(inputs, rate=16000)
    with LocalCluster(n_workers=1, threads_per_worker=1, processes=True,
                      dashboard_address=None, local_directory=str(tmp_path)) as cluster, \
            Client(cluster) as client:
        made = client.submit(_babble_bytes, material, pure=False).result(timeout=120)
    assert made == _babble_bytes(material)
