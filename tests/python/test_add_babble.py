"""add_babble and AddBabble: the command line's babble under a target, in
memory, and the transform that draws its settings."""

import json

import numpy as np
import pytest

import gorblet
from conftest import TALK, read_float_wav, run_program, write_wav


@pytest.fixture(scope="module")
def talk16k():
    return gorblet.Material(TALK, rate=16000)


def chunky_target(seconds, rate, seed=0, level=0.02):
    """Noise in bursts of whole 40 ms chunks with exact silence between, so
    that its loud part is the frames that are not 0."""
    rng = np.random.default_rng(seed)
    chunk = rate * 40 // 1000
    out = np.zeros(int(seconds * rate), np.float32)
    at = 0
    while at < out.size:
        n = chunk * int(rng.integers(3, 10))
        out[at:at + n] = rng.standard_normal(min(n, out.size - at)) * level
        at += n + chunk * int(rng.integers(2, 6))
    return out


@pytest.mark.parametrize("snr_db", [-10.0, 0.0, 7.5, 25.0])
def test_the_snr_measured_is_the_one_asked_for(talk16k, snr_db):
    target = chunky_target(5, 16000, seed=3)
    mixture = gorblet.add_babble(target, 16000, talk16k, snr_db, seed=2)
    assert mixture.dtype == np.float32 and mixture.shape == target.shape
    noise = mixture.astype(np.float64) - target
    loud = target != 0
    measured = 10 * np.log10(np.mean(np.square(target[loud], dtype=np.float64)) /
                             np.mean(np.square(noise)))
    assert measured == pytest.approx(snr_db, abs=0.2)


def test_the_noise_returned_is_what_was_mixed_and_the_leads_are_babble_alone(talk16k):
    target = chunky_target(3, 16000, seed=4)
    mixture, noise = gorblet.add_babble(target, 16000, talk16k, 5.0, talkers=3, seed=9,
                                        lead_in=0.5, lead_out=0.25, return_noise=True)
    assert mixture.shape == noise.shape == (8000 + target.size + 4000,)
    placed = np.zeros(mixture.shape[0], np.float32)
    placed[8000:8000 + target.size] = target
    np.testing.assert_allclose(mixture, placed + noise, atol=1e-6)
    assert np.array_equal(mixture[:8000], noise[:8000]) and np.abs(noise).max() > 0


# The babble is made at the signal's rate and in its channels, whatever the
# material's own: the program's output at that rate and in those channels.
@pytest.mark.parametrize(
    "rate, channels, target_rate, target_channels, settings, options",
    [
        (16000, 1, 16000, 1, dict(talkers=8), ["-t", "8"]),
        (16000, 1, 22050, 2, dict(talkers=3, lead_in=0.3),
         ["-t", "3", "--lead-in", "0.3"]),
        (22050, 1, 16000, 1, dict(talkers=1, lead_out=0.2, intelligibility=5),
         ["-t", "1", "--lead-out", "0.2", "--intelligibility", "5"]),
        (16000, 1, 16000, 1, dict(talkers=4, level_db=-20.5), ["-t", "4", "--level", "-20.5"]),
        (16000, 2, 22050, 1, dict(talkers=2, lufs=-23.0), ["-t", "2", "--lufs", "-23"]),
        (22050, 1, 16000, 2, dict(talkers=3, spread=0.6), ["-t", "3", "--spread", "0.6"]),
        (16000, 1, 16000, 1, dict(talkers=2, draw_inputs=True), ["-t", "2", "--draw-inputs"]),
        (16000, 1, 16000, 1, dict(talkers=3, snr_method="active"),
         ["-t", "3", "--snr-method", "active"]),
    ],
)
def test_the_same_samples_as_the_command_line(tmp_path, exe, rate, channels, target_rate,
                                              target_channels, settings, options):
    target = chunky_target(2.5, target_rate, seed=5)
    if target_channels == 2:
        target = np.stack([target, chunky_target(2.5, target_rate, seed=6)], 1)
    inputs = [TALK, TALK, TALK] if settings.get("draw_inputs") else [TALK]
    made = gorblet.add_babble(target, target_rate, gorblet.Material(inputs, rate=rate,
                                                                    channels=channels),
                              4.0, seed=31, **settings)
    wav, out = tmp_path / "target.wav", tmp_path / "out.wav"
    write_wav(wav, target, target_rate)
    status, err = run_program(exe, ["--rate", target_rate, "--channels", target_channels,
                                    "--bits", "32f", "--seed", "31", *options, "--onto", wav,
                                    "--snr", "4", "-o", out, *inputs])
    assert status == 0, err
    written, written_rate = read_float_wav(out)
    assert written_rate == target_rate
    assert made.shape[1:] == target.shape[1:]
    assert np.array_equal(made.reshape(written.shape), written)


def test_a_seed_makes_the_same_mixture(talk16k):
    target = chunky_target(2, 16000, seed=7)
    a = gorblet.add_babble(target, 16000, talk16k, 0.0, seed=3)
    assert np.array_equal(a, gorblet.add_babble(target, 16000, talk16k, 0.0, seed=3))
    assert not np.array_equal(a, gorblet.add_babble(target, 16000, talk16k, 0.0, seed=4))


@pytest.mark.parametrize(
    "signal, rate, settings, error, message",
    [
        (np.zeros(16000, np.float32), 16000, {}, gorblet.Error, "signal"),
        (np.zeros((10, 2, 2), np.float32), 16000, {}, ValueError, "dimensions"),
        (np.ones(16000, np.complex64), 16000, {}, ValueError, "dtype"),
        (chunky_target(1, 16000), 500, {}, ValueError, "rate"),
        (np.insert(chunky_target(1, 16000), 300, np.nan), 16000, {}, ValueError,
         "signal holds a value that is not a finite number"),
        (chunky_target(1, 16000), 16000, dict(talkers=0), ValueError, "talkers"),
        (chunky_target(1, 16000), 16000, dict(lead_in=-1.0), ValueError, "lead-in"),
        (chunky_target(1, 16000), 16000, dict(level_db=-20.0, lufs=-20.0), ValueError,
         "--level and --lufs set the same thing"),
    ],
)
def test_bad_calls_raise_with_the_program_message(talk16k, signal, rate, settings, error,
                                                  message):
    with pytest.raises(error, match=message):
        gorblet.add_babble(signal, rate, talk16k, 5.0, seed=1, **settings)


def test_the_transform_draws_within_its_ranges_and_by_its_seed(talk16k, monkeypatch):
    drawn = []
    real = gorblet._under_babble

    def spy(values, sample_rate, material, snr_db, settings, return_noise):
        drawn.append((snr_db, settings["talkers"], settings["seed"]))
        return real(values, sample_rate, material, snr_db, settings, return_noise)

    monkeypatch.setattr(gorblet, "_under_babble", spy)
    target = chunky_target(1, 16000, seed=8)
    outs = [gorblet.AddBabble(talk16k, -5.0, 15.0, talkers=(2, 4), seed=11)
            for _ in range(2)]
    first = [outs[0](target, 16000) for _ in range(30)]
    second = [outs[1](target, 16000) for _ in range(30)]
    assert all(np.array_equal(a, b) for a, b in zip(first, second))
    assert drawn[:30] == drawn[30:]
    snrs, talkers, seeds = zip(*drawn[:30])
    assert all(-5.0 <= s < 15.0 for s in snrs) and np.ptp(snrs) > 10
    assert set(talkers) == {2, 3, 4}
    assert len(set(seeds)) == 30
    # Each call is the add_babble of its draws.
    snr, count, seed = drawn[0]
    assert np.array_equal(first[0], gorblet.add_babble(target, 16000, talk16k, snr,
                                                       talkers=count, seed=seed,
                                                       draw_inputs=True))


def test_the_transform_leaves_the_samples_with_probability_1_minus_p(talk16k):
    target = chunky_target(1, 16000, seed=9)
    never = gorblet.AddBabble(talk16k, 0.0, 10.0, p=0.0, seed=1)
    assert all(np.array_equal(never(target, 16000), target) for _ in range(10))
    half = gorblet.AddBabble(talk16k, 0.0, 10.0, p=0.5, seed=1)
    changed = sum(not np.array_equal(half(target, 16000), target) for _ in range(200))
    assert 60 < changed < 140


@pytest.mark.parametrize(
    "args, message",
    [
        ((5.0, 0.0), "min_snr_db"),
        ((0.0, 5.0, (4, 3)), "talkers"),
        ((0.0, 5.0, (3, 8), 1.5), "p takes"),
        ((float("nan"), 5.0), "min_snr_db takes a signal-to-noise ratio in dB from -30 to 40, "
                              "not 'nan'"),
        ((0.0, float("inf")), "max_snr_db takes .*, not 'inf'"),
        ((-31.0, 5.0), "min_snr_db takes a signal-to-noise ratio in dB from -30 to 40, "
                       "not '-31'"),
        ((0.0, 40.5), "max_snr_db takes .*, not '40.5'"),
        ((0.0, 5.0, (3, 300)), "talkers"),
        ((0.0, 5.0, (3,)), "talkers"),
        ((0.0, 5.0, (1.5, 3)), "talkers"),
    ],
)
def test_the_transform_refuses_bad_ranges(talk16k, args, message):
    with pytest.raises(ValueError, match=message):
        gorblet.AddBabble(talk16k, *args)


def p56_active_power(x, rate):
    """ITU-T P.56 method B, written out on a mono signal in numpy: the mean
    power over the active frames, on the scale of ``x``."""
    g = np.exp(-1 / (rate * 0.03))
    hang = round(rate * 0.2)
    p = q = 0.0
    envelope = np.empty(x.size)
    for i, v in enumerate(np.abs(x.astype(np.float64))):
        p = g * p + (1 - g) * v
        q = g * q + (1 - g) * p
        envelope[i] = q
    squares = np.sum(np.square(x, dtype=np.float64))
    index = np.arange(x.size)
    a_db, c_db = [], []
    for j in range(16):
        c = 2.0 ** j / 32768
        above = envelope >= c
        last = np.maximum.accumulate(np.where(above, index, -hang - 1))
        active = np.count_nonzero(above | (index - last <= hang) & (last >= 0))
        if active == 0:
            break
        a_db.append(10 * np.log10(squares / active))
        c_db.append(20 * np.log10(c))
    excess = np.array(a_db) - np.array(c_db)
    j = int(np.argmax(excess <= 15.9)) if np.any(excess <= 15.9) else len(a_db) - 1
    if j == 0 or excess[j] > 15.9:
        return 10 ** (a_db[j] / 10)
    t = (excess[j - 1] - 15.9) / (excess[j - 1] - excess[j])
    return 10 ** ((a_db[j - 1] + t * (a_db[j] - a_db[j - 1])) / 10)


@pytest.mark.parametrize("method", ["sound", "active", "whole"])
def test_the_report_gives_the_snr_of_the_files_by_every_method(tmp_path, exe, method):
    rate = 16000
    target = chunky_target(3, rate, seed=8, level=0.05)
    wav = tmp_path / "target.wav"
    write_wav(wav, target, rate)
    status, err = run_program(exe, [
        "--rate", rate, "--channels", 1, "--bits", "32f", "--seed", "4", "-t", "4",
        "--onto", wav, "--snr", "-3", "--snr-method", method, "--lead-in", "0.5",
        "--clean-out", tmp_path / "clean.wav", "--noise-out", tmp_path / "noise.wav",
        "--report", tmp_path / "r.json", "-o", tmp_path / "mix.wav", TALK])
    assert status == 0, err
    report = json.loads((tmp_path / "r.json").read_text())["target"]
    clean = read_float_wav(tmp_path / "clean.wav")[0][:, 0].astype(np.float64)
    noise = read_float_wav(tmp_path / "noise.wav")[0][:, 0].astype(np.float64)
    span = slice(rate // 2, rate // 2 + target.size)
    t, n = clean[span], noise[span]
    babble = np.mean(np.square(n))
    # The target's sound: its 40 ms chunks whose peak lies above its threshold.
    chunk = rate * 40 // 1000
    chunks = t[:t.size // chunk * chunk].reshape(-1, chunk)
    loud = chunks[np.abs(chunks).max(axis=1) > report["threshold"]]
    expected = {
        "sound": 10 * np.log10(np.mean(np.square(loud)) / babble),
        "active": 10 * np.log10(p56_active_power(t, rate) / babble),
        "whole": 10 * np.log10(np.mean(np.square(t)) / babble),
    }
    assert report["snr_method"] == method
    for name, value in expected.items():
        assert report["snr_db"][name] == pytest.approx(value, abs=0.02), name
    assert report["snr_db"][method] == pytest.approx(-3, abs=0.02)
    assert report["snr_measured_db"] == report["snr_db"][method]
    active_db = 10 * np.log10(p56_active_power(t, rate))
    assert report["active_level_dbfs"] == pytest.approx(active_db, abs=0.02)
    assert 0 < report["activity"] < 1
