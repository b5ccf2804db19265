"""What the module's tests share: the bundled recording, the built program,
and WAV files written and read with numpy."""

import os
import pathlib
import struct
import subprocess

import numpy as np
import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("GORBLET_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
TALK = SOURCE_DIR / "examples" / "talk.wav"


@pytest.fixture(scope="session")
def exe():
    path = os.environ.get("GORBLET_EXE")
    if not path:
        pytest.skip("GORBLET_EXE names no built gorblet")
    return path


def run_program(exe, args):
    """Runs the built program; its status and standard error."""
    done = subprocess.run([exe, *map(str, args)], capture_output=True, text=True)
    return done.returncode, done.stderr


def write_wav(path, values, rate):
    """A WAV file of an int16 array (PCM) or float32 array (IEEE float),
    shape (frames,) or (frames, channels)."""
    values = np.asarray(values)
    channels = 1 if values.ndim == 1 else values.shape[1]
    tag = 1 if values.dtype == np.int16 else 3
    data = values.astype("<i2" if tag == 1 else "<f4").tobytes()
    width = values.dtype.itemsize
    fmt = struct.pack("<HHIIHH", tag, channels, rate, rate * channels * width,
                      channels * width, 8 * width)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def read_float_wav(path):
    """The values of a 32-bit float WAV file, shape (frames, channels), and
    its rate."""
    raw = pathlib.Path(path).read_bytes()
    assert raw[:4] == b"RIFF" and raw[8:12] == b"WAVE"
    at, channels, rate = 12, None, None
    while at + 8 <= len(raw):
        tag, size = raw[at:at + 4], struct.unpack("<I", raw[at + 4:at + 8])[0]
        body = raw[at + 8:at + 8 + size]
        if tag == b"fmt ":
            channels, rate = struct.unpack("<HI", body[2:8])
            assert struct.unpack("<H", body[14:16])[0] == 32
        elif tag == b"data":
            return np.frombuffer(body, "<f4").reshape(-1, channels), rate
        at += 8 + size + size % 2
    raise AssertionError(f"{path} has no data chunk")


def speech_like(seconds, rate, seed=0):
    """Noise in bursts of 0.1 to 0.4 s with pauses between them: something
    with sound and pauses to scramble."""
    rng = np.random.default_rng(seed)
    out = np.zeros(int(seconds * rate), np.float32)
    at = 0
    while at < out.size:
        n = int(rng.uniform(0.1, 0.4) * rate)
        out[at:at + n] = (rng.standard_normal(min(n, out.size - at)) * 0.2).astype(np.float32)
        at += n + int(rng.uniform(0.05, 0.3) * rate)
    return out
