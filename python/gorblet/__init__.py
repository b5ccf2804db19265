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

# The package's namespace holds its own names only: what it imports is
# under private names, and typing's names are the type checker's alone.
import os as _os
import sys as _sys
import threading as _threading
import typing as _typing
import weakref as _weakref

import numpy as _np

try:
    from . import _gorblet
except ImportError as _missing:
    if "_gorblet" not in str(_missing):
        raise
    raise ImportError(
        "gorblet: {} holds no compiled part (_gorblet); build it (cmake --build --preset "
        "release) and import from build/release/python, or pip install the source".format(
            _os.path.dirname(_os.path.abspath(__file__)))) from None
from ._gorblet import Error

if _typing.TYPE_CHECKING:
    from typing import Any, Dict, List, Optional, Sequence, Tuple, Union

    #: What a Material is made of: a path, an array at the material's
    #: rate, or an array with its own rate as ``(array, rate)``.
    _Input = Union[str, "_os.PathLike[str]", _np.ndarray, Tuple[_np.ndarray, int]]

del annotations

__all__ = ["AddBabble", "Babble", "Error", "Material", "add_babble", "main", "__version__"]
__version__: str = _gorblet.__version__


class Babble(_np.ndarray):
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
        values = _np.array(self, dtype=_np.float32, order="C", copy=True)
        if record is None:
            return values.view(Babble)
        return _babble_of(values, record.seed, record.rate)

    def __copy__(self) -> "Babble":
        return self.copy()

    def __array_wrap__(self, array: Any, context: Any = None, *args: Any) -> Any:
        # What arithmetic makes is no longer the babble of the seed; a
        # reduction is a scalar, as of any array.
        plain = _np.asarray(array)
        return plain[()] if plain.ndim == 0 else plain

    def __deepcopy__(self, memo: Any) -> "Babble":
        return self.copy()

    def __reduce_ex__(self, protocol: Any) -> Any:
        record = _record_of(self)
        values = _np.array(self, dtype=_np.float32, order="C")
        if record is None:
            return _plain_babble, (values,)
        return _babble_of, (values, record.seed, record.rate)


def _record_of(array: _np.ndarray) -> Any:
    """The record of a babble or of a view of one: the first base that is
    no array."""
    base = array.base
    while isinstance(base, _np.ndarray):
        base = base.base
    return base if isinstance(base, _gorblet._Record) else None


def _plain_babble(values: _np.ndarray) -> Babble:
    return values.view(Babble)


def _babble_of(values: _np.ndarray, seed: int, rate: int) -> Babble:
    # A function of the package's, which pickles by its name.
    return _gorblet._babble_of(values, seed, rate)  # type: ignore[no-any-return]


def _sorted_input(item: Any, rate: int) -> Union[str, Tuple[_np.ndarray, int]]:
    if isinstance(item, (str, _os.PathLike)):
        path = _os.fspath(item)
        # As open() refuses it: the name is wrong, not the file.
        if "\0" in path:
            raise ValueError(repr(path) + ": a file name cannot hold a NUL byte")
        return path
    if isinstance(item, tuple) and len(item) == 2 and not isinstance(item[0], (str, _os.PathLike)):
        return (_kept(item[0]), int(item[1]))
    if isinstance(item, _np.ndarray):
        return (_kept(item), rate)
    raise TypeError(
        "an input is a path, a numpy array or an (array, rate) pair, not "
        + type(item).__name__
    )


def _kept(values: Any) -> _np.ndarray:
    # A material keeps what it was made of, to pickle and to decode at
    # other rates: a copy, which later changes to the caller's array leave
    # alone.
    kept = _np.array(values, copy=True)
    kept.setflags(write=False)
    return kept


def _warn(lines: Sequence[str]) -> None:
    import warnings

    for line in lines:
        warnings.warn(line, stacklevel=3)


def _material_of(
    inputs: List[Union[str, Tuple[_np.ndarray, int]]],
    rate: int,
    channels: int,
    threshold: Union[str, float, None],
    voices: int = 0,
    voice_range: float = 0.0,
) -> "Material":
    # How a Material is unpickled: made again of what it was made of.
    return Material(inputs, rate=rate, channels=channels, threshold=threshold, voices=voices,
                    voice_range=voice_range)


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

    A material pickles: one made of paths as its paths (made absolute when
    it was made) and settings, decoded again where it is unpickled; one of
    arrays with the arrays. Both make the same babble of the same seed
    after the trip, so that a material travels to the processes of a
    spawn-started pool, a DataLoader or Dask. Babble under a signal at
    another rate or in other channels is made of the same recordings
    decoded again at that rate and in those channels, once each.

    Parameters
    ----------
    inputs : path, array, or a sequence of them
        The recordings: paths of files in any format the ``gorblet``
        program reads (WAV, FLAC, Ogg Vorbis, Opus, MP3, AIFF, ...), numpy
        arrays of shape (frames,) or (frames, channels) at ``rate``, or
        ``(array, sample_rate)`` pairs for arrays at another rate, which are
        resampled. Float arrays are at full scale 1; int16 and int32 arrays
        at their type's full scale. An array is converted as a WAV file of
        the same values would be, and kept (a copy). Messages name an array
        ``inputs[i]``.
    rate : int, default 16000
        The sample rate in Hz of the material and of every babble made of
        it, 8000 to 192000.
    channels : {1, 2}, default 1
        The babble's channels: 1 is the mean of the two.
    threshold : str or float, optional
        The silence threshold of pause removal, as ``--threshold`` takes
        it: a percentage of full scale (``5`` or ``"5%"``) or a level in
        dBFS (``"-30dB"``). Default: the program's.
    voices : int, default 0
        1 to 64 (``--voice-bank``): every input is shifted in pitch once,
        here, into this many voices spread over ``-voice_range`` to
        ``+voice_range`` semitones (formants kept), and the talkers of
        every babble take one each, distinct while there are enough, for
        the cost of unshifted babble. The bank is kept in memory, or in a
        temporary file when it is larger than 256 MiB. 0: no bank.
    voice_range : float, default 0.0
        0 to 12 semitones (``--voices``): the range of the bank's voices.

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
        inputs: Union[_Input, Sequence[_Input]],
        rate: int = 16000,
        channels: int = 1,
        threshold: Union[str, float, None] = None,
        voices: int = 0,
        voice_range: float = 0.0,
    ) -> None:
        if isinstance(inputs, (str, _os.PathLike, _np.ndarray)) or (
            isinstance(inputs, tuple)
            and len(inputs) == 2
            and isinstance(inputs[0], _np.ndarray)
            and not isinstance(inputs[1], _np.ndarray)
        ):
            inputs = [inputs]  # type: ignore[list-item]
        sorted_inputs = [_sorted_input(item, rate) for item in inputs]  # type: ignore[union-attr]
        super().__init__(sorted_inputs, rate, channels, threshold, voices, voice_range)
        _warn(self._warnings)
        self._inputs: List[_Input] = [
            _os.path.abspath(i) if isinstance(i, str) else i for i in sorted_inputs
        ]
        self._threshold = threshold
        self._bank = (voices, voice_range)
        self._others: Dict[Tuple[int, int], Material] = {(rate, channels): self}
        self._others_lock = _threading.Lock()

    # rate, channels and names are the compiled part's own.

    def babble(
        self,
        seconds: float,
        *,
        talkers: Optional[int] = None,
        seed: Optional[int] = None,
        intelligibility: int = 8,
        fade_ms: float = 5.0,
        level_db: Union[float, str, None] = "auto",
        lufs: Optional[float] = None,
        spread: float = 0.0,
        loop: bool = False,
        loop_fade_ms: Optional[float] = None,
        voices: float = 0.0,
        threads: int = 1,
        draw_inputs: bool = False,
    ) -> Babble:
        """Babble of the material: the samples the ``gorblet`` program writes
        with ``--bits 32f`` for the same inputs, settings and seed.

        Parameters
        ----------
        seconds : float
            Its length, above 0 (``--length``). Exactly this long but for
            one talker without a loop, which keeps its last piece whole.
        talkers : int, optional
            Scrambles mixed, 1 to 256; talker k scrambles input
            ((k - 1) mod inputs) + 1 (see ``draw_inputs``). Default: one per
            input.
        seed : int, optional
            0 to 4294967295; the same seed makes the same samples. Default:
            one is drawn; either way it is the result's ``seed``.
        intelligibility : int, default 8
            The longest piece in 40 ms chunks, 5 (an even hash) to 12 (some
            words recognizable).
        fade_ms : float, default 5.0
            The crossfade at every join and the fades at the ends, 0 to 50.
        level_db : float, "auto" or None, default "auto"
            RMS level in dBFS, -60 to 0. "auto": -26 for a mix of several
            talkers unless ``lufs`` is given, else left as it is (the
            command line's default); None leaves it as it is.
        lufs : float, optional
            Integrated loudness (EBU R128), -60 to 0, instead of a level.
        spread : float, default 0.0
            0 to 1: above 0 each talker is panned, the talkers evenly
            across this share of the stereo field.
        loop : bool, default False
            A seamless loop of exactly ``seconds``.
        loop_fade_ms : float, optional
            The loop's crossfade, 1 to 5000 ms. Default: 150.
        voices : float, default 0.0
            0 to 12 semitones (``--voices``): above 0 each talker's pitch is
            shifted by an amount of its own drawn from its seed within
            -voices..+voices, its formants and timing kept, so that one
            recording gives several speakers. Shifting (by Rubber Band)
            takes about a tenth of a second of one core for a second of a
            talker; a levelled mix waits for its level in a scratch file of
            the system's temporary folder, 4 bytes a value.
        threads : int, default 1
            Threads that mix the talkers, 1 to 64. The call renders on the
            calling thread with 1, and the samples are the same whatever
            the count. The GIL is released while the audio is made.
        draw_inputs : bool, default False
            Draw the talkers' inputs from the material's as from a pool of
            speakers (``--draw-inputs``), by the seed: distinct while there
            are inputs enough, so that ``talkers`` below the inputs' count
            takes that many of them, and a material may hold up to 900.

        Returns
        -------
        Babble
            float32 of shape (frames, channels), full scale 1, with its
            ``seed`` and ``rate``.

        Raises
        ------
        ValueError
            A bad setting, with the program's message for its option.
        Error
            A run that cannot go on.
        """
        return self._babble(seconds, talkers, seed, intelligibility, fade_ms, level_db, lufs,
                            spread, loop, loop_fade_ms, voices, threads, draw_inputs)

    @property
    def seconds(self) -> list[float]:
        """Each input's length in seconds."""
        return [f / self.rate for f in self._frames]

    @property
    def kept_seconds(self) -> list[float]:
        """Each input's speech in seconds: what pause removal keeps."""
        return [f / self.rate for f in self._kept_frames]

    def _at(self, rate: int, channels: int) -> "Material":
        """The same recordings at `rate` in `channels`: this material, or
        one decoded again, once, and kept."""
        key = (int(rate), int(channels))
        other = self._others.get(key)
        if other is not None:
            return other
        with self._others_lock:
            other = self._others.get(key)
            if other is None:
                import warnings

                with warnings.catch_warnings():
                    # Told once, when this material was made.
                    warnings.simplefilter("ignore")
                    other = Material(self._inputs, key[0], key[1], self._threshold, *self._bank)
                # Each of them knows the others, so that none decodes twice.
                other._others = self._others
                other._others_lock = self._others_lock
                self._others[key] = other
        return other

    def __reduce__(self) -> Any:
        return _material_of, (self._inputs, self.rate, self.channels, self._threshold, *self._bank)

    def __repr__(self) -> str:
        return "gorblet.Material({!r}, rate={}, channels={})".format(
            self.names, self.rate, self.channels
        )


class _Kind:
    """How a signal came and goes back: numpy (frames,) or (frames,
    channels), or a torch tensor (T,) or (C, T)."""

    __slots__ = ("torch", "flat")

    def __init__(self, torch: bool, flat: bool) -> None:
        self.torch = torch
        self.flat = flat

    def back(self, values: _np.ndarray) -> Any:
        """`values`, float32 (frames, channels), as the signal came."""
        if self.flat:
            values = values[:, 0]
        if not self.torch:
            return _np.ascontiguousarray(values)
        torch = _sys.modules["torch"]
        return torch.from_numpy(_np.ascontiguousarray(values.T if values.ndim == 2 else values))


def _is_tensor(signal: Any) -> bool:
    # Told apart without importing torch, which the module does not need.
    return type(signal).__module__.split(".")[0] == "torch"


def _frames_of(signal: Any) -> Tuple[_np.ndarray, _Kind]:
    """A signal as an array (frames, channels) in the type it came in, and
    how to give it back."""
    if _is_tensor(signal):
        if signal.ndim not in (1, 2):
            raise ValueError(
                "signal has {} dimensions; a tensor is (time,) or (channels, time), a batch "
                "(batch, channels, time) for AddBabble".format(signal.ndim)
            )
        values = signal.detach().cpu().numpy()
        return (values[:, None] if values.ndim == 1 else values.T), _Kind(True, values.ndim == 1)
    values = _np.asarray(signal)
    if values.ndim == 1:
        return values[:, None], _Kind(False, True)
    return values, _Kind(False, False)


def _full_scale(values: _np.ndarray) -> _np.ndarray:
    """float32 at full scale 1, as the module reads an array."""
    if values.dtype == _np.int16:
        return values.astype(_np.float32) / _np.float32(32768)
    if values.dtype == _np.int32:
        return (values.astype(_np.float64) / 2147483648.0).astype(_np.float32)
    return values.astype(_np.float32, copy=False)


def _under_babble(
    values: _np.ndarray,
    sample_rate: int,
    material: "Material",
    snr_db: float,
    settings: Dict[str, Any],
    return_noise: bool,
) -> Tuple[_np.ndarray, Optional[_np.ndarray]]:
    """The mixture (and noise) of `values` (frames, channels) at its rate
    and in its channels."""
    if values.ndim != 2:
        raise ValueError(
            "signal has {} dimensions; gorblet takes (frames,) or (frames, channels)".format(
                values.ndim
            )
        )
    channels = values.shape[1]
    if not isinstance(material, Material):
        raise TypeError("material is a gorblet.Material, not " + type(material).__name__)
    if not 8000 <= sample_rate <= 192000:
        raise ValueError(
            "signal has a rate of {} Hz; babble is made at its signal's rate, 8000 to 192000 "
            "Hz".format(sample_rate))
    if not 1 <= channels <= 64:
        raise ValueError(
            "signal has {} channels; gorblet takes 1 to 64, an array being (frames, "
            "channels)".format(channels))
    wide = channels > 2
    source = material._at(sample_rate, 1 if wide else channels)
    mixture, noise, _ = _gorblet.add_babble(
        values,
        sample_rate,
        source,
        snr_db,
        settings["talkers"],
        settings["seed"],
        settings["lead_in"],
        settings["lead_out"],
        settings["intelligibility"],
        settings["fade_ms"],
        settings["level_db"],
        settings["lufs"],
        settings["spread"],
        return_noise or wide,
        settings["draw_inputs"],
        settings["snr_method"],
    )
    if wide:
        # A babble of one channel under each of many: the target as it was
        # read (the mean of its first two) against its part of the
        # mixture gives the gain the mixture was brought to.
        assert noise is not None
        start = int(round(settings["lead_in"] * sample_rate))
        read = _full_scale(values[:, :2]).mean(axis=1, dtype=_np.float64)
        heard = (mixture[start:start + read.size, 0] - noise[start:start + read.size, 0]).astype(
            _np.float64)
        gain = float(_np.dot(heard, read) / max(_np.dot(read, read), 1e-300))
        mixture = _np.repeat(noise, channels, axis=1)
        mixture[start:start + read.size] += (gain * _full_scale(values)).astype(_np.float32)
        noise = _np.repeat(noise, channels, axis=1) if return_noise else None
    return mixture, noise


def add_babble(
    signal: Any,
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
    draw_inputs: bool = False,
    return_noise: bool = False,
    snr_method: str = "sound",
) -> Any:
    """Babble of ``material`` under ``signal`` at an SNR: the samples the
    ``gorblet`` program writes with ``--onto TARGET --snr SNR --bits 32f
    --rate RATE --channels C`` for the signal's rate and channels (1 or 2)
    and the same settings and seed.

    The signal keeps its level; the babble is scaled so that the signal's
    power by ``snr_method`` stands ``snr_db`` above the babble's mean power
    over the signal's span. The babble is made at the signal's rate and in
    its channels, of the material's recordings decoded again so once (the
    material keeps them); a signal of more than two channels gets one
    channel of babble under each, as its first two read as one.

    Parameters
    ----------
    signal : numpy.ndarray or torch.Tensor
        The target at ``sample_rate``: a numpy array (frames,) or (frames,
        channels), or a torch tensor (time,) or (channels, time); float at
        full scale 1, or int16 and int32 at their type's. Messages name it
        ``signal``.
    sample_rate : int
        The signal's rate in Hz, 8000 to 192000.
    material : Material
        What the babble is made of.
    snr_db : float
        The signal's level above the babble in dB (``--snr``).
    talkers : int, default 8
        Scrambles mixed, 1 to 256.
    seed : int, optional
        0 to 4294967295; the same seed makes the same samples. Default:
        one is drawn from the system's entropy, in every process its own.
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
        evenly across this share of the stereo field of a stereo signal.
    draw_inputs : bool, default False
        Draw the talkers' inputs from the material's by the seed
        (``--draw-inputs``), so that fewer talkers than inputs take that
        many distinct inputs.
    return_noise : bool, default False
        Also return the babble as mixed, so that mixture = signal + noise.
    snr_method : {"sound", "active", "whole"}, default "sound"
        The signal's power the SNR sets (``--snr-method``): its mean over
        its chunks above the silence threshold, its active speech level by
        ITU-T P.56 method B, or its mean over all its frames.

    Returns
    -------
    numpy.ndarray or torch.Tensor, or a pair of them
        The mixture, float32 of the signal's kind and shape (frames or
        time lengthened by the lead-in and lead-out) at its rate; with
        ``return_noise`` the pair (mixture, noise). The call renders on
        the calling thread, the GIL released while the audio is made.

    Raises
    ------
    ValueError
        A bad setting or array.
    Error
        A signal without sound, or babble silent under it.
    """
    values, kind = _frames_of(signal)
    settings = dict(talkers=talkers, seed=seed, lead_in=lead_in, lead_out=lead_out,
                    intelligibility=intelligibility, fade_ms=fade_ms, level_db=level_db,
                    lufs=lufs, spread=spread, draw_inputs=draw_inputs, snr_method=snr_method)
    mixture, noise = _under_babble(values, sample_rate, material, snr_db, settings, return_noise)
    if return_noise:
        return kind.back(mixture), kind.back(noise)  # type: ignore[arg-type]
    return kind.back(mixture)


# Every AddBabble alive, whose streams a forked child draws afresh.
_transforms: "_weakref.WeakSet[AddBabble]" = _weakref.WeakSet()
# A process's streams other than the one a transform was made with, by the
# transform they were made for: copies of one transform unpickled in one
# process (a pool's tasks each take one) draw from one stream, so that
# they go on where the last one stopped rather than start again.
_streams: Dict[str, _np.random.Generator] = {}


def _forked() -> None:
    _streams.clear()
    for transform in list(_transforms):
        transform._stream = None


if hasattr(_os, "register_at_fork"):
    _os.register_at_fork(after_in_child=_forked)


def _worker_id() -> Optional[int]:
    """The id of the torch DataLoader worker this process is, if it is one."""
    torch = _sys.modules.get("torch")
    if torch is None:
        return None
    info = torch.utils.data.get_worker_info()
    return None if info is None else int(info.id)


class AddBabble:
    """Babble at a random SNR, as a transform of an augmentation pipeline:
    ``t(samples, sample_rate)`` returns the samples under babble.

    Each call draws, from the transform's own ``numpy.random.Generator``,
    whether to apply (probability ``p``), an SNR uniformly from
    [min_snr_db, max_snr_db), a talker count from the inclusive range
    ``talkers`` and the seed of the babble, then calls :func:`add_babble`
    with ``draw_inputs``: the talkers' inputs drawn from the material's, so
    that a material of 500 recordings gives babble of 3 to 8 of them drawn
    afresh at every call.

    What it returns has the kind, shape and rate of what it was given,
    whether it applies or not: float32 numpy (frames,) or (frames,
    channels), or a float32 torch tensor (time,), (channels, time) or a
    batch (batch, channels, time), each example with its own draws.

    Its draws are its own in every process. In a torch DataLoader worker
    they follow from the seed and the worker's id, so that N workers draw
    N different streams, and the same N again when the program is run
    again with the same seed; in any other forked child, from the seed and
    the process id (not to be made again); in the process that made it,
    from the seed alone. A worker's stream starts again with every fork:
    a DataLoader without ``persistent_workers=True`` draws the same in
    every epoch. It pickles with its seed and settings, its stream started
    afresh where it is unpickled.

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
        samples as float32 of the same kind and shape.
    seed : int, optional
        Seeds the transform's generator. Default: fresh entropy, drawn
        once, when it is made.
    draw_inputs : bool, default True
        Each call's talkers drawn from the material's inputs; False gives
        talker k input ((k - 1) mod inputs) + 1, and then no fewer
        talkers than inputs.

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
        draw_inputs: bool = True,
    ) -> None:
        # Each end as --snr takes it, so that no later call is refused.
        for name, value in (("min_snr_db", min_snr_db), ("max_snr_db", max_snr_db)):
            refused = _gorblet._refusal("snr", float(value))
            if refused:
                raise ValueError(name + " " + refused)
        if min_snr_db > max_snr_db:
            raise ValueError(
                "min_snr_db {} is above max_snr_db {}".format(min_snr_db, max_snr_db)
            )
        if (
            not isinstance(talkers, (tuple, list))
            or len(talkers) != 2
            or not all(isinstance(t, (int, _np.integer)) for t in talkers)
            or talkers[0] > talkers[1]
            or talkers[0] < 1
            or talkers[1] > _gorblet._max_talkers
        ):
            raise ValueError(
                "talkers takes (least, most) with 1 <= least <= most <= {}, not {}".format(
                    _gorblet._max_talkers, talkers)
            )
        if not 0.0 <= p <= 1.0:
            raise ValueError("p takes a probability from 0 to 1, not {}".format(p))
        self.material = material
        self.min_snr_db = min_snr_db
        self.max_snr_db = max_snr_db
        self.talkers = (int(talkers[0]), int(talkers[1]))
        self.p = p
        self.draw_inputs = bool(draw_inputs)
        self.seed = int.from_bytes(_os.urandom(8), "little") if seed is None else int(seed)
        self._stream: Optional[_np.random.Generator] = _np.random.default_rng(self.seed)
        self._pid = _os.getpid()
        self._token = _os.urandom(8).hex()
        _transforms.add(self)

    @property
    def rng(self) -> _np.random.Generator:
        """The generator of this process's draws."""
        if self._stream is None or self._pid != _os.getpid():
            stream = _streams.get(self._token)
            if stream is None:
                worker = _worker_id()
                if worker is not None:
                    entropy = [self.seed, 0x746F7263, worker]
                else:
                    entropy = [self.seed, 0x70696400, _os.getpid()]
                stream = _streams.setdefault(self._token, _np.random.default_rng(entropy))
            self._stream = stream
            self._pid = _os.getpid()
        return self._stream

    def __getstate__(self) -> Dict[str, Any]:
        state = dict(self.__dict__)
        state["_stream"] = None
        return state

    def __setstate__(self, state: Dict[str, Any]) -> None:
        self.__dict__.update(state)
        _transforms.add(self)

    def _one(self, values: _np.ndarray, sample_rate: int, rng: _np.random.Generator) -> _np.ndarray:
        """One example (frames, channels) in the type it came: drawn,
        then under babble or as it came, float32."""
        if rng.random() >= self.p:
            return _full_scale(values)
        snr = float(rng.uniform(self.min_snr_db, self.max_snr_db))
        talkers = int(rng.integers(self.talkers[0], self.talkers[1], endpoint=True))
        seed = int(rng.integers(0, 2**32))
        settings = dict(talkers=talkers, seed=seed, lead_in=0.0, lead_out=0.0, intelligibility=8,
                        fade_ms=5.0, level_db=None, lufs=None, spread=0.0,
                        draw_inputs=self.draw_inputs, snr_method="sound")
        return _under_babble(values, sample_rate, self.material, snr, settings, False)[0]

    def __call__(self, samples: Any, sample_rate: int) -> Any:
        """The samples under babble at a drawn SNR, or as they came with
        probability 1 - p: float32 of their kind and shape at their rate."""
        rng = self.rng
        if _is_tensor(samples) and samples.ndim == 3:
            torch = _sys.modules["torch"]
            batch = samples.detach().cpu().numpy()
            return torch.from_numpy(
                _np.stack([self._one(example.T, sample_rate, rng).T for example in batch]))
        values, kind = _frames_of(samples)
        return kind.back(self._one(values, sample_rate, rng))

    def __repr__(self) -> str:
        return "gorblet.AddBabble(min_snr_db={}, max_snr_db={}, talkers={}, p={})".format(
            self.min_snr_db, self.max_snr_db, self.talkers, self.p
        )


def main(args: Sequence[Union[str, "_os.PathLike[str]"]]) -> int:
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
    if isinstance(args, (str, _os.PathLike)):
        raise TypeError("main takes a sequence of arguments, not one string")
    for stream in (_sys.stdout, _sys.stderr):
        if stream is not None:
            stream.flush()
    return _gorblet.main([_os.fspath(a) for a in args])
