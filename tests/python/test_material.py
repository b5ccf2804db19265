"""gorblet.Material: inputs opened, decoded and checked once."""

import numpy as np
import pytest

import gorblet
from conftest import TALK, speech_like


def test_paths_arrays_and_pairs_make_one_material(tmp_path):
    stereo = np.stack([speech_like(2, 32000, 1), speech_like(2, 32000, 2)], 1)
    material = gorblet.Material([str(TALK), speech_like(3, 16000), (stereo, 32000)])
    assert material.names == [str(TALK), "inputs[1]", "inputs[2]"]
    assert material.seconds[1:] == pytest.approx([3.0, 2.0])
    assert all(0 < kept < whole for kept, whole in zip(material.kept_seconds, material.seconds))
    assert (material.rate, material.channels) == (16000, 1)


def test_a_single_input_needs_no_list():
    assert gorblet.Material(TALK).names == [str(TALK)]
    assert gorblet.Material(speech_like(1, 8000), rate=8000).names == ["inputs[0]"]
    assert gorblet.Material((speech_like(1, 8000), 8000)).seconds == pytest.approx([1.0])


@pytest.mark.parametrize(
    "inputs, settings, error, message",
    [
        (["missing.wav"], {}, OSError, "cannot open missing.wav: No such file or directory"),
        ([np.zeros(16000, np.float32)], {}, gorblet.Error,
         "no sound above the silence threshold in inputs\\[0\\]"),
        ([np.zeros(0, np.float32)], {}, gorblet.Error, "inputs\\[0\\] holds no audio frames"),
        ([np.zeros(100, bool)], {}, ValueError, "inputs\\[0\\] holds values of dtype bool"),
        ([np.zeros((2, 2, 2), np.float32)], {}, ValueError, "inputs\\[0\\] has 3 dimensions"),
        ([np.zeros((2, 48000), np.float32)], {}, ValueError,
         "inputs\\[0\\] has 48000 channels"),
        ([(speech_like(1, 16000), 10)], {}, ValueError, "inputs\\[0\\] has a rate of 10 Hz"),
        ([(speech_like(1, 16000), 2**33)], {}, ValueError,
         "inputs\\[0\\] has a rate of 8589934592 Hz"),
        ([np.insert(speech_like(1, 16000), 300, np.inf)], {}, ValueError,
         "inputs\\[0\\] holds a value that is not a finite number \\(an infinity or NaN\\) at "
         "frame 300"),
        ([TALK], dict(rate=100), ValueError, "--rate takes a whole number from 8000"),
        ([TALK], dict(channels=3), ValueError, "--channels 3 needs --layout talkers"),
        ([TALK], dict(threshold="loud"), ValueError, "--threshold takes a percentage"),
        ([], {}, ValueError, "a material needs at least one input"),
        (["keep.wav\x00.new"], {}, ValueError,
         "'keep.wav\\\\x00.new': a file name cannot hold a NUL byte"),
    ],
)
def test_what_cannot_be_material_is_refused_when_it_is_made(inputs, settings, error, message):
    with pytest.raises(error, match="^" + message):
        gorblet.Material(inputs, **settings)


def test_an_input_of_another_kind_is_a_type_error():
    with pytest.raises(TypeError, match="not int"):
        gorblet.Material([3])


def test_a_file_the_reader_reads_past_warns(tmp_path):
    # A data chunk that claims more than the file holds.
    raw = bytearray(TALK.read_bytes())
    at = raw.index(b"data")
    raw[at + 4:at + 8] = (len(raw) * 2).to_bytes(4, "little")
    cut = tmp_path / "cut.wav"
    cut.write_bytes(bytes(raw))
    with pytest.warns(UserWarning, match="cut.wav"):
        gorblet.Material(cut)


def test_a_material_is_read_once_and_outlives_its_file_and_arrays(tmp_path):
    # Every call reads what the constructor decoded and scanned: the file
    # gone and the array changed, babble is as it was.
    path = tmp_path / "talk.wav"
    path.write_bytes(TALK.read_bytes())
    clip = speech_like(3, 44100)
    material = gorblet.Material([str(path), (clip, 44100)], rate=16000)
    before = material.babble(3.0, talkers=4, seed=9)
    path.unlink()
    clip[:] = 0
    assert np.array_equal(material.babble(3.0, talkers=4, seed=9), before)
