"""Scrambled babble from recordings of speech, as numpy arrays.

gorblet removes the pauses from recordings of speech, cuts the rest into
40 ms chunks and stitches random pieces of them into babble. This module
makes the same babble as the ``gorblet`` program, by the same engine, in
memory: decode the recordings once into a :class:`Material`, then make any
number of babbles of it, on any number of threads.

>>> import gorblet
>>> material = gorblet.Material(["a.wav", "b.flac"], rate=16000)
>>> noise = material.babble(4.0, talkers=8, seed=1)
>>> noise.shape, noise.dtype, noise.seed
((64000, 1), dtype('float32'), 1)

Errors are raised as ``ValueError`` (a bad setting), ``OSError`` (a file
that cannot be read) and :class:`Error` (a run that cannot go on), each
with the program's one-line message.
"""

from __future__ import annotations

import os
import sys
import types
from typing import Any, Optional, Sequence, Tuple, Union

import numpy as np

from . import _gorblet
from ._gorblet import Error

__all__ = ["AddBabble", "Babble", "Error", "Material", "add_babble", "main", "__version__"]
__version__: str = _gorblet.__version__

#: What a Material is made of: a path, an array at the material's rate, or
#: an array with its own rate as ``(array, rate)``.
Input = Union[str, "os.PathLike[str]", np.ndarray, Tuple[np.ndarray, int]]


class Babble(np.ndarray):
    """Babble as :meth:`Material.babble` makes it: a float32 array of shape
    (frames, channels), values of full scale 1, with its record.

    Attributes
    ----------
    seed : int or None
        The seed it was made with: the one given, or the one drawn when
        none was. The same material and settings with this seed make the
        same samples again.
    rate : int or None
        Its sample rate in Hz.

    Slices, views and ``copy()`` keep the record; the results of
    arithmetic and ``numpy.asarray(babble)`` are plain arrays without it.
    It pickles with its record, so it travels between processes (Dask,
    multiprocessing).
    """

    # Nothing of its own: the record is the base the values belong to,
    # which views share, so that making one runs no Python code.
    __slots__ = ()

    @property
    def seed(self) -> Optional[int]:
        record = _record_of(self)
        return None if record is None else record.seed

    @property
    def rate(self) -> Optional[int]:
        record = _record_of(self)
        return None if record is None else record.rate

    def copy(self, order: Any = "C") -> "Babble":  # type: ignore[override]
        """A copy of the values, with the record."""
        record = _record_of(self)
        values = np.array(self, dtype=np.float32, order="C", copy=True)
        if record is None:
            return values.view(Babble)
        return _babble_of(values, record.seed, record.rate)

    def __copy__(self) -> "Babble":
        return self.copy()

    def __array_wrap__(self, array: Any, context: Any = None, *args: Any) -> Any:
        # What arithmetic makes is no longer the babble of the seed; a
        # reduction is a scalar, as of any array.
        plain = np.asarray(array)
        return plain[()] if plain.ndim == 0 else plain

    def __deepcopy__(self, memo: Any) -> "Babble":
        return self.copy()

    def __reduce_ex__(self, protocol: Any) -> Any:
        record = _record_of(self)
        values = np.array(self, dtype=np.float32, order="C")
        if record is None:
            return _plain_babble, (values,)
        return _babble_of, (values, record.seed, record.rate)


def _record_of(array: np.ndarray) -> Any:
    """The record of a babble or of a view of one: the first base that is
    no array."""
    base = array.base
    while isinstance(base, np.ndarray):
        base = base.base
    return base if isinstance(base, _gorblet._Record) else None


def _plain_babble(values: np.ndarray) -> Babble:
    return values.view(Babble)


def _babble_of(values: np.ndarray, seed: int, rate: int) -> Babble:
    # A function of the package's, which pickles by its name.
    return _gorblet._babble_of(values, seed, rate)  # type: ignore[no-any-return]


def _sorted_input(item: Any, rate: int) -> Union[str, Tuple[np.ndarray, int]]:
    if isinstance(item, (str, os.PathLike)):
        return os.fspath(item)
    if isinstance(item, tuple) and len(item) == 2 and not isinstance(item[0], (str, os.PathLike)):
        return (np.asarray(item[0]), int(item[1]))
    if isinstance(item, np.ndarray):
        return (item, rate)
    raise TypeError(
        "an input is a path, a numpy array or an (array, rate) pair, not "
        + type(item).__name__
    )


def _warn(lines: Sequence[str]) -> None:
    import warnings

    for line in lines:
        warnings.warn(line, stacklevel=3)


class Material(_gorblet.Material):
    """Recordings of speech made ready for babble.

    The constructor opens, decodes, resamples and scans every input for
    its pauses once (its errors are raised here) and keeps it as the
    ``gorblet`` program keeps its inputs for a 32-bit float output (an
    input that is resampled or deeper than 16 bits in float), in memory:
    8 bytes a frame in float, 4 in 16 bits, and for a mono material 4 more
    for each frame's mean of its two channels. Then any number of
    :meth:`babble` calls, on any number of threads at once, read it in
    place and scan nothing again.

    Parameters
    ----------
    inputs : path, array, or a sequence of them
        The recordings: paths of files in any format the ``gorblet``
        program reads (WAV, FLAC, Ogg Vorbis, Opus, MP3, AIFF, ...), numpy
        arrays of shape (frames,) or (frames, channels) at ``rate``, or
        ``(array, sample_rate)`` pairs for arrays at another rate, which are
        resampled. Float arrays are at full scale 1; int16 and int32 arrays
        at their type's full scale. An array is converted as a WAV file of
        the same values would be. Messages name an array ``inputs[i]``.
    rate : int, default 16000
        The sample rate in Hz of the material and of every babble made of
        it, 8000 to 192000.
    channels : {1, 2}, default 1
        The babble's channels: 1 is the mean of the two.
    threshold : str or float, optional
        The silence threshold of pause removal, as ``--threshold`` takes
        it: a percentage of full scale (``5`` or ``"5%"``) or a level in
        dBFS (``"-30dB"``). Default: the program's.

    Raises
    ------
    ValueError
        A bad setting or array.
    OSError
        A file that cannot be opened, read or decoded.
    Error
        An input without a frame of sound above the threshold.
    """

    def __init__(
        self,
        inputs: Union[Input, Sequence[Input]],
        rate: int = 16000,
        channels: int = 1,
        threshold: Union[str, float, None] = None,
    ) -> None:
        if isinstance(inputs, (str, os.PathLike, np.ndarray)) or (
            isinstance(inputs, tuple)
            and len(inputs) == 2
            and isinstance(inputs[0], np.ndarray)
            and not isinstance(inputs[1], np.ndarray)
        ):
            inputs = [inputs]  # type: ignore[list-item]
        sorted_inputs = [_sorted_input(item, rate) for item in inputs]  # type: ignore[union-attr]
        super().__init__(sorted_inputs, rate, channels, threshold)
        _warn(self._warnings)

    # rate, channels, names and babble() are the compiled part's own.

    @property
    def seconds(self) -> list[float]:
        """Each input's length in seconds."""
        return [f / self.rate for f in self._frames]

    @property
    def kept_seconds(self) -> list[float]:
        """Each input's speech in seconds: what pause removal keeps."""
        return [f / self.rate for f in self._kept_frames]

    def __repr__(self) -> str:
        return "gorblet.Material({!r}, rate={}, channels={})".format(
            self.names, self.rate, self.channels
        )


def add_babble(
    signal: np.ndarray,
    sample_rate: int,
    material: Material,
    snr_db: float,
    *,
    talkers: int = 8,
    seed: Optional[int] = None,
    lead_in: float = 0.0,
    lead_out: float = 0.0,
    intelligibility: int = 8,
    fade_ms: float = 5.0,
    level_db: Optional[float] = None,
    lufs: Optional[float] = None,
    spread: float = 0.0,
    return_noise: bool = False,
    snr_method: str = "sound",
) -> Union[np.ndarray, Tuple[np.ndarray, np.ndarray]]:
    """Babble of ``material`` under ``signal`` at an SNR: the samples the
    ``gorblet`` program writes with ``--onto TARGET --snr SNR --bits 32f``
    for the same settings and seed.

    The signal keeps its level; the babble is scaled so that the signal's
    power by ``snr_method`` stands ``snr_db`` above the babble's mean power
    over the signal's span.

    Parameters
    ----------
    signal : numpy.ndarray
        The target, (frames,) or (frames, channels), float32 at full scale
        1 (float64, int16 and int32 are taken too), at ``sample_rate``. It
        is read as the material's inputs are: resampled to the material's
        rate, in its channels. Messages name it ``signal``.
    sample_rate : int
        The signal's rate in Hz.
    material : Material
        What the babble is made of.
    snr_db : float
        The signal's level above the babble in dB (``--snr``).
    talkers : int, default 8
        Scrambles mixed, 1 to 256.
    seed : int, optional
        0 to 4294967295; the same seed makes the same samples. Default:
        one is drawn.
    lead_in, lead_out : float, default 0.0
        Seconds of babble alone before and after the signal.
    intelligibility : int, default 8
        The longest piece in 40 ms chunks, 5 to 12.
    fade_ms : float, default 5.0
        The crossfade at every join, 0 to 50.
    level_db : float, optional
        The mixture's RMS level in dBFS, -60 to 0 (``--level``): signal and
        babble brought down or up together, the SNR kept. Default: the
        signal keeps its level.
    lufs : float, optional
        The mixture's integrated loudness (EBU R128), -60 to 0, instead of
        a level (``--lufs``).
    spread : float, default 0.0
        0 to 1 (``--spread``): above 0 each talker is panned, the talkers
        evenly across this share of the stereo field of a two-channel
        material.
    return_noise : bool, default False
        Also return the babble as mixed, so that mixture = signal + noise.
    snr_method : {"sound", "active", "whole"}, default "sound"
        The signal's power the SNR sets (``--snr-method``): its mean over
        its chunks above the silence threshold, its active speech level by
        ITU-T P.56 method B, or its mean over all its frames.

    Returns
    -------
    numpy.ndarray or (numpy.ndarray, numpy.ndarray)
        The mixture, float32 (frames, channels) at the material's rate and
        channels, lasting the lead-in, the signal and the lead-out; with
        ``return_noise`` the pair (mixture, noise). The call renders on
        the calling thread, the GIL released while the audio is made.

    Raises
    ------
    ValueError
        A bad setting or array.
    Error
        A signal without sound, or babble silent under it.
    """
    mixture, noise, _ = _gorblet.add_babble(
        np.asarray(signal),
        sample_rate,
        material,
        snr_db,
        talkers,
        seed,
        lead_in,
        lead_out,
        intelligibility,
        fade_ms,
        level_db,
        lufs,
        spread,
        return_noise,
        snr_method,
    )
    return (mixture, noise) if return_noise else mixture


class AddBabble:
    """Babble at a random SNR, as a transform of an augmentation pipeline:
    ``t(samples, sample_rate)`` returns the samples under babble.

    Each call draws, from the transform's own ``numpy.random.Generator``,
    whether to apply (probability ``p``), an SNR uniformly from
    [min_snr_db, max_snr_db), a talker count from the inclusive range
    ``talkers`` and the seed of the babble, then calls :func:`add_babble`;
    so a transform of the same seed gives the same results in the same
    order.

    Parameters
    ----------
    material : Material
        What the babble is made of.
    min_snr_db, max_snr_db : float
        The range of the SNR in dB.
    talkers : (int, int), default (3, 8)
        The least and the most talkers, both included.
    p : float, default 1.0
        The probability that a call adds babble; otherwise it returns the
        samples unchanged.
    seed : int, optional
        Seeds the transform's generator. Default: fresh entropy.

    Raises
    ------
    ValueError
        A range the wrong way round, or ``p`` outside 0 to 1.
    """

    def __init__(
        self,
        material: Material,
        min_snr_db: float,
        max_snr_db: float,
        talkers: Tuple[int, int] = (3, 8),
        p: float = 1.0,
        seed: Optional[int] = None,
    ) -> None:
        if min_snr_db > max_snr_db:
            raise ValueError(
                "min_snr_db {} is above max_snr_db {}".format(min_snr_db, max_snr_db)
            )
        if talkers[0] > talkers[1] or talkers[0] < 1:
            raise ValueError(
                "talkers takes (least, most) with 1 <= least <= most, not {}".format(talkers)
            )
        if not 0.0 <= p <= 1.0:
            raise ValueError("p takes a probability from 0 to 1, not {}".format(p))
        self.material = material
        self.min_snr_db = min_snr_db
        self.max_snr_db = max_snr_db
        self.talkers = (int(talkers[0]), int(talkers[1]))
        self.p = p
        self.rng = np.random.default_rng(seed)

    def __call__(self, samples: np.ndarray, sample_rate: int) -> np.ndarray:
        """The samples under babble at a drawn SNR (float32, (frames,
        channels) at the material's rate and channels), or the samples
        themselves with probability 1 - p."""
        if self.rng.random() >= self.p:
            return samples
        snr = float(self.rng.uniform(self.min_snr_db, self.max_snr_db))
        talkers = int(self.rng.integers(self.talkers[0], self.talkers[1], endpoint=True))
        seed = int(self.rng.integers(0, 2**32))
        return add_babble(  # type: ignore[return-value]
            samples, sample_rate, self.material, snr, talkers=talkers, seed=seed
        )

    def __repr__(self) -> str:
        return "gorblet.AddBabble(min_snr_db={}, max_snr_db={}, talkers={}, p={})".format(
            self.min_snr_db, self.max_snr_db, self.talkers, self.p
        )


def main(args: Sequence[Union[str, "os.PathLike[str]"]]) -> int:
    """Runs the ``gorblet`` command line in this process.

    Parameters
    ----------
    args : sequence of str
        The arguments, without the program's name, e.g.
        ``["--seed", "1", "-l", "60", "-o", "out.wav", "talk.wav"]``.

    Returns
    -------
    int
        The exit status: 0 when the output was written, 1 when the run
        failed, 2 for a usage error (the message is on standard error).
    """
    if isinstance(args, (str, os.PathLike)):
        raise TypeError("main takes a sequence of arguments, not one string")
    for stream in (sys.stdout, sys.stderr):
        if stream is not None:
            stream.flush()
    return _gorblet.main([os.fspath(a) for a in args])
