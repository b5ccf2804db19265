"""Material.babble: the command line's samples, in memory."""

import copy
import math
import pickle
import threading
import time

import numpy as np
import pytest

import gorblet
from conftest import TALK, read_float_wav, run_program, speech_like, write_wav


@pytest.fixture(scope="module")
def talk16k():
    return gorblet.Material(TALK, rate=16000)


@pytest.mark.parametrize(
    "rate, channels, settings",
    [
        (16000, 1, dict(talkers=8)),
        (22050, 2, dict(talkers=3, spread=0.5)),
        (8000, 1, dict(loop=True)),
        (48000, 2, dict(talkers=2, lufs=-23.0)),
    ],
)
def test_shape_and_type_are_those_asked_for(rate, channels, settings):
    material = gorblet.Material(TALK, rate=rate, channels=channels)
    out = material.babble(2.5, seed=1, **settings)
    assert isinstance(out, np.ndarray) and isinstance(out, gorblet.Babble)
    assert out.dtype == np.float32 and out.flags.c_contiguous
    assert out.shape == (math.ceil(2.5 * rate), channels)
    assert (out.seed, out.rate) == (1, rate)
    assert 0 < np.abs(out).max() < 1


def test_one_talker_keeps_its_last_piece_whole_as_the_command_line(talk16k):
    out = talk16k.babble(2.0, seed=4)
    assert out.shape[0] >= 32000 and out.shape[0] % 640 == 0


def test_a_seed_makes_the_same_samples_and_a_drawn_one_is_kept(talk16k):
    a = talk16k.babble(3.0, talkers=4, seed=12)
    assert np.array_equal(a, talk16k.babble(3.0, talkers=4, seed=12))
    assert not np.array_equal(a, talk16k.babble(3.0, talkers=4, seed=13))
    drawn = talk16k.babble(3.0, talkers=4)
    assert 0 <= drawn.seed < 2**32
    assert np.array_equal(drawn, talk16k.babble(3.0, talkers=4, seed=drawn.seed))


def test_threads_change_nothing_of_the_samples(talk16k):
    one = talk16k.babble(20.0, talkers=8, seed=5)
    assert np.array_equal(one, talk16k.babble(20.0, talkers=8, seed=5, threads=4))


def test_levels_default_as_the_command_line(talk16k):
    def rms_db(x):
        return 20 * np.log10(np.sqrt(np.mean(np.square(x, dtype=np.float64))))

    assert rms_db(talk16k.babble(5.0, talkers=4, seed=2)) == pytest.approx(-26, abs=0.05)
    assert rms_db(talk16k.babble(5.0, talkers=4, seed=2, level_db=-30)) == pytest.approx(
        -30, abs=0.05)
    # Four talkers at their own level peak beyond full scale: the clip
    # guard brings them down, and says so as the program does.
    with pytest.warns(UserWarning, match="^the mix would clip; the whole output is brought down") \
            as told:
        left = talk16k.babble(5.0, talkers=4, seed=2, level_db=None)
    # Told at the caller's line, not inside the package.
    assert told[0].filename == __file__
    assert abs(rms_db(left) + 26) > 0.5
    single = talk16k.babble(5.0, seed=2)
    assert np.array_equal(single, talk16k.babble(5.0, seed=2, level_db=None))
    assert np.array_equal(talk16k.babble(2.0, talkers=4, seed=3),
                          talk16k.babble(2.0, talkers=4, seed=3, level_db="auto"))


def test_the_settings_are_given_by_name(talk16k):
    with pytest.raises(TypeError):
        talk16k.babble(1.0, 8)


# (Material's keyword arguments, babble's, the program's options for both)
SAME_AS_PROGRAM = [
    (dict(rate=16000), dict(talkers=8), ["--rate", "16000", "--channels", "1", "-t", "8"]),
    (dict(rate=22050, channels=2), dict(talkers=3, spread=0.7, intelligibility=11, fade_ms=0),
     ["--rate", "22050", "--channels", "2", "-t", "3", "--spread", "0.7", "-i", "11",
      "--fade", "0"]),
    (dict(rate=44100, channels=2, threshold="-40dB"), dict(loop=True, loop_fade_ms=80),
     ["--threshold", "-40dB", "--loop", "--loop-fade", "80"]),
    (dict(rate=16000), dict(talkers=2, lufs=-20.5), ["--rate", "16000", "--channels", "1",
                                                     "-t", "2", "--lufs", "-20.5"]),
    # Mono at the input's rate: each talker's mean worked out from 16-bit
    # values, a loop's seam and places in the field.
    (dict(rate=44100), dict(talkers=3, spread=0.6, loop=True),
     ["--channels", "1", "-t", "3", "--spread", "0.6", "--loop"]),
    (dict(rate=16000, threshold=2.5), dict(level_db=-18.25),
     ["--rate", "16000", "--channels", "1", "--threshold", "2.5", "--level", "-18.25"]),
    (dict(rate=16000), dict(talkers=2, voices=1.5), ["--rate", "16000", "--channels", "1",
                                                     "-t", "2", "--voices", "1.5"]),
    # A voice bank, which the talkers of every babble read.
    (dict(rate=16000, voices=5, voice_range=2.5), dict(talkers=3),
     ["--rate", "16000", "--channels", "1", "-t", "3", "--voices", "2.5", "--voice-bank", "5"]),
]


@pytest.mark.parametrize("material_args, babble_args, options", SAME_AS_PROGRAM)
def test_the_samples_are_the_programs_32f_file(exe, tmp_path, material_args, babble_args,
                                               options):
    made = gorblet.Material(TALK, **material_args).babble(3.3, seed=77, **babble_args)
    out = tmp_path / "out.wav"
    status, err = run_program(exe, [*options, "--bits", "32f", "--seed", "77", "-l", "3.3",
                                    "-o", out, TALK])
    assert status == 0, err
    written, rate = read_float_wav(out)
    assert rate == made.rate
    assert np.array_equal(made, written)


@pytest.mark.parametrize(
    "values, rate",
    [
        (speech_like(6, 16000, seed=1), 16000),
        (np.stack([speech_like(6, 44100, seed=2), speech_like(6, 44100, seed=3)], 1), 44100),
        ((speech_like(6, 16000, seed=4) * 20000).astype(np.int16), 16000),
    ],
    ids=["float mono at the rate", "float stereo resampled", "int16"],
)
def test_an_array_gives_what_its_wav_file_gives(exe, tmp_path, values, rate):
    wav = tmp_path / "in.wav"
    write_wav(wav, values, rate)
    other = tmp_path / "other.wav"
    write_wav(other, speech_like(3, 16000, seed=9), 16000)
    inputs = [(values, rate), other]
    made = gorblet.Material(inputs, rate=16000).babble(4.0, talkers=3, seed=8)
    out = tmp_path / "out.wav"
    status, err = run_program(exe, ["--rate", "16000", "--channels", "1", "--bits", "32f",
                                    "--seed", "8", "-l", "4", "-t", "3", "-o", out, wav, other])
    assert status == 0, err
    assert np.array_equal(made, read_float_wav(out)[0])


@pytest.mark.parametrize(
    "settings, message",
    [
        (dict(seconds=0), "--length takes a number of seconds above 0"),
        (dict(seconds=1, intelligibility=4), "--intelligibility takes a whole number from 5"),
        (dict(seconds=1, level_db=3), "--level takes a level in dBFS from -60 to 0"),
        (dict(seconds=1, level_db="loud"), 'level_db takes a level in dBFS from -60 to 0, "auto"'),
        (dict(seconds=1, level_db=-20, lufs=-20), "--level and --lufs set the same thing"),
        (dict(seconds=1, seed=-1), "--seed takes a whole number from 0 to 4294967295"),
        (dict(seconds=1, seed=2**32), "--seed takes a whole number from 0 to 4294967295"),
        (dict(seconds=1, talkers=257), "--talkers takes a whole number from 1 to 256"),
        (dict(seconds=float("inf")), "seconds takes a finite length"),
        (dict(seconds=1, spread=float("nan")), "--spread takes a share of the stereo field"),
        (dict(seconds=1, loop_fade_ms=20), "--loop-fade is the crossfade of --loop"),
        (dict(seconds=1, threads=0), "threads takes a whole number from 1 to 64"),
    ],
)
def test_a_bad_setting_is_a_value_error_with_the_programs_message(talk16k, settings, message):
    with pytest.raises(ValueError, match="^" + message):
        talk16k.babble(**settings)


def test_two_inputs_and_one_talker_are_refused_as_on_the_command_line(tmp_path):
    material = gorblet.Material([TALK, speech_like(2, 16000)])
    with pytest.raises(ValueError, match="would leave inputs\\[1\\] unheard"):
        material.babble(1.0, talkers=1)
    assert material.babble(1.0).shape == (16000, 1)


def test_a_material_made_once_serves_threads_at_once(talk16k):
    seeds = range(8)
    alone = [talk16k.babble(4.0, talkers=3, seed=s) for s in seeds]
    together = [None] * len(alone)

    def make(k):
        together[k] = talk16k.babble(4.0, talkers=3, seed=k)

    threads = [threading.Thread(target=make, args=(k,)) for k in seeds]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(np.array_equal(a, b) for a, b in zip(alone, together))


def long_add_babble(material):
    # The target made before the clock starts: making it is Python's work.
    target = speech_like(300, 16000, seed=5)
    return lambda: gorblet.add_babble(target, 16000, material, 5.0, talkers=8, seed=1)


# Calls long enough for another thread to tick many times while they run.
LONG_CALLS = {
    "babble": lambda material: lambda: material.babble(600.0, talkers=8, seed=1),
    "add_babble": long_add_babble,
}


@pytest.mark.parametrize("prepare", LONG_CALLS.values(), ids=LONG_CALLS.keys())
def test_python_runs_on_while_audio_is_made(talk16k, prepare):
    call = prepare(talk16k)
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.001)

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        time.sleep(0.01)
        begun = time.perf_counter()
        call()
        ended = time.perf_counter()
    finally:
        stop.set()
        ticker.join()
    # Holding the GIL, the call would let the other thread tick at most
    # once or twice while it runs.
    assert sum(begun < t < ended for t in ticks) >= 10


def test_the_record_travels_with_views_copies_and_pickles_but_not_arithmetic(talk16k):
    out = talk16k.babble(1.0, talkers=2, seed=3)
    assert out[100:200].seed == 3 and out[::2, 0].rate == 16000
    assert out.copy().seed == copy.deepcopy(out).seed == 3
    again = pickle.loads(pickle.dumps(out))
    assert isinstance(again, gorblet.Babble) and (again.seed, again.rate) == (3, 16000)
    assert np.array_equal(again, out)
    assert type(out * 0.5) is np.ndarray
    assert type(out.sum()) is np.float32
