"""The module in data pipelines: draws of their own in every worker, results
of the kind, shape and rate they were given, talkers drawn from a pool of
inputs, and materials and transforms that travel between processes."""

import multiprocessing
import os
import pickle
import subprocess
import sys

import numpy as np
import pytest

import gorblet
from conftest import SOURCE_DIR, TALK, speech_like


@pytest.fixture(scope="module")
def pool4():
    return gorblet.Material([speech_like(3, 16000, seed=k) for k in range(4)], rate=16000)


def utterance(rate, seconds=1.0):
    return speech_like(seconds, rate, seed=99) * 0.5


def _augment_in_child(transform):
    return transform(utterance(16000), 16000).tobytes()


# Forked children of a pool each take the parent's transform as it was:
# without a stream of their own, every child repeats the parent's draws.
def test_forked_children_draw_streams_of_their_own(pool4):
    transform = gorblet.AddBabble(pool4, 0.0, 10.0, seed=5)
    with multiprocessing.get_context("fork").Pool(4) as workers:
        made = workers.map(_augment_in_child, [transform] * 16, chunksize=4)
        # Fork again after the parent drew: the children's streams are
        # still their own, not the parent's.
        transform(utterance(16000), 16000)
        again = workers.map(_augment_in_child, [transform] * 4, chunksize=1)
    assert len(set(made + again)) == 20
    # The parent's own stream is the seed's alone.
    alone = gorblet.AddBabble(pool4, 0.0, 10.0, seed=5)
    assert (alone(utterance(16000), 16000).tobytes()
            == gorblet.AddBabble(pool4, 0.0, 10.0, seed=5)(utterance(16000), 16000).tobytes())


def _applied_and_not(signal, rate, material):
    return [gorblet.AddBabble(material, 5.0, 5.0, p=p, seed=3)(signal, rate) for p in (0.0, 1.0)]


@pytest.mark.parametrize(
    "name, signal, rate",
    [
        ("mono float32", utterance(16000), 16000),
        ("int16 at 44.1 kHz", (utterance(44100, 2.84) * 32767).astype(np.int16), 44100),
        ("stereo float64 at 22.05 kHz", np.stack([utterance(22050)] * 2, 1).astype(np.float64),
         22050),
        ("one channel of a column", utterance(16000)[:, None], 16000),
        ("four channels", np.stack([utterance(16000)] * 4, 1), 16000),
    ],
)
def test_applied_or_not_the_result_is_float32_of_the_shape_and_rate_given(pool4, name, signal,
                                                                          rate):
    skipped, applied = _applied_and_not(signal, rate, pool4)
    for out in (skipped, applied):
        assert isinstance(out, np.ndarray) and out.dtype == np.float32
        assert out.shape == signal.shape
    scale = 32768.0 if signal.dtype == np.int16 else 1.0
    np.testing.assert_array_equal(skipped, (signal / scale).astype(np.float32))
    noise = applied.astype(np.float64) - skipped
    assert np.abs(noise).max() > 0
    if signal.ndim == 2 and signal.shape[1] > 2:
        # One babble under every channel.
        assert np.allclose(noise, noise[:, :1], atol=1e-6)


def test_add_babble_renders_at_the_signals_rate():
    signal = utterance(44100, 2.84)
    mixture = gorblet.add_babble(signal, 44100, gorblet.Material(TALK, rate=16000), 5.0,
                                 talkers=3, seed=8)
    assert mixture.shape == signal.shape
    # The babble of the recordings decoded at 44.1 kHz, not of 16 kHz
    # material resampled.
    at_44k = gorblet.Material(TALK, rate=44100)
    assert np.array_equal(mixture, gorblet.add_babble(signal, 44100, at_44k, 5.0, talkers=3,
                                                      seed=8))


@pytest.mark.parametrize("inputs, calls", [(4, 60), (10, 30)])
def test_the_transform_takes_fewer_talkers_than_inputs(inputs, calls):
    material = gorblet.Material([speech_like(2, 16000, seed=k) for k in range(inputs)])
    transform = gorblet.AddBabble(material, 0.0, 10.0, seed=1)
    for _ in range(calls):
        transform(utterance(16000), 16000)


# Talkers drawn from a pool are the talkers of a material of the inputs
# drawn, in the order drawn, and seeds draw different ones.
def test_drawn_talkers_are_those_of_the_inputs_drawn():
    voices = [speech_like(2, 16000, seed=k) for k in range(5)]
    pool = gorblet.Material(voices)
    pairs = set()
    for seed in range(6):
        drawn = pool.babble(2.0, talkers=2, seed=seed, draw_inputs=True)
        found = [(a, b) for a in range(5) for b in range(5) if a != b and np.array_equal(
            drawn, gorblet.Material([voices[a], voices[b]]).babble(2.0, talkers=2, seed=seed))]
        assert len(found) == 1, seed
        pairs.add(found[0])
    assert len(pairs) > 1
    with pytest.raises(ValueError, match="would leave inputs\\[2\\] unheard"):
        pool.babble(2.0, talkers=2, seed=1)


def _babble_of(material):
    return material.babble(2.0, talkers=3, seed=21).tobytes()


@pytest.mark.parametrize("made_of", ["paths", "arrays", "a voice bank"])
def test_a_material_pickles_and_makes_the_same_babble_elsewhere(made_of, tmp_path):
    inputs = [str(TALK)] if made_of != "arrays" else [speech_like(3, 22050, seed=1)]
    bank = dict(voices=3, voice_range=2.0) if made_of == "a voice bank" else {}
    material = gorblet.Material(inputs, rate=16000, threshold="-40dB", **bank)
    want = _babble_of(material)
    back = pickle.loads(pickle.dumps(material))
    assert (back.rate, back.channels) == (16000, 1) and _babble_of(back) == want
    with multiprocessing.get_context("spawn").Pool(2) as workers:
        assert workers.map(_babble_of, [material] * 2) == [want, want]
    # A path is kept as it was meant when the material was made.
    if made_of == "paths":
        here = os.getcwd()
        os.chdir(tmp_path)
        try:
            relative = gorblet.Material(os.path.relpath(TALK, tmp_path))
        finally:
            os.chdir(here)
        assert _babble_of(pickle.loads(pickle.dumps(relative))) == _babble_of(
            gorblet.Material(TALK))


def test_a_transform_pickles_with_its_seed_and_settings(pool4):
    transform = gorblet.AddBabble(pool4, 1.0, 2.0, talkers=(2, 3), p=0.5, seed=4)
    back = pickle.loads(pickle.dumps(transform))
    assert (back.seed, back.talkers, back.p) == (4, (2, 3), 0.5)
    back(utterance(16000), 16000)


def test_a_package_folder_without_its_compiled_part_says_so(tmp_path):
    folder = tmp_path / "gorblet"
    folder.mkdir()
    (folder / "__init__.py").write_bytes(
        (SOURCE_DIR / "python" / "gorblet" / "__init__.py").read_bytes())
    done = subprocess.run([sys.executable, "-c", "import gorblet"], capture_output=True,
                          text=True, cwd=tmp_path, env={**os.environ, "PYTHONPATH": str(tmp_path)})
    assert done.returncode != 0
    last = done.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: gorblet: ") and "no compiled part" in last
    assert "circular" not in done.stderr
