"""gorblet for PyTorch: babble as a module of a model's input pipeline, and
babble clips as a dataset.

>>> import gorblet, gorblet.torch
>>> material = gorblet.Material(["a.wav", "b.wav"], rate=16000)
>>> augment = gorblet.torch.AddBabble(material, 0.0, 15.0, seed=7)
>>> noisy = augment(batch)        # (batch, channels, time) at 16 kHz

Needs torch (Debian's python3-torch); the rest of gorblet does not.
"""

from __future__ import annotations

import os as _os
import typing as _typing

import numpy as _np
import torch as _torch

from . import AddBabble as _AddBabble

if _typing.TYPE_CHECKING:
    from typing import Iterator, Optional, Tuple

    from . import Material

del annotations

__all__ = ["AddBabble", "BabbleDataset"]


class AddBabble(_torch.nn.Module):
    """Babble under every example of a batch at a random SNR, as
    :class:`gorblet.AddBabble` draws it, as a ``torch.nn.Module``.

    ``forward(batch)`` takes a CPU tensor (batch, channels, time) at
    ``rate`` and returns a float32 tensor of the same shape, each example
    with its own SNR, talkers, inputs and babble (or, with probability
    ``1 - p``, as it came). Its draws are its own in every DataLoader worker
    and forked process, as :class:`gorblet.AddBabble`'s are.

    Parameters
    ----------
    material : Material
        What the babble is made of.
    min_snr_db, max_snr_db : float
        The range of the SNR in dB.
    talkers : (int, int), default (3, 8)
        The least and the most talkers, both included, drawn from the
        material's inputs.
    p : float, default 1.0
        The probability that an example gets babble.
    seed : int, optional
        Seeds the draws. Default: fresh entropy, drawn once.
    rate : int, optional
        The batch's sample rate in Hz. Default: the material's.
    """

    def __init__(
        self,
        material: Material,
        min_snr_db: float,
        max_snr_db: float,
        *,
        talkers: Tuple[int, int] = (3, 8),
        p: float = 1.0,
        seed: Optional[int] = None,
        rate: Optional[int] = None,
    ) -> None:
        super().__init__()
        self.transform = _AddBabble(material, min_snr_db, max_snr_db, talkers=talkers, p=p,
                                    seed=seed)
        self.rate = material.rate if rate is None else int(rate)

    def forward(self, batch: _torch.Tensor) -> _torch.Tensor:
        if not isinstance(batch, _torch.Tensor) or batch.ndim != 3:
            raise ValueError(
                "batch is a tensor (batch, channels, time), not {}".format(
                    tuple(batch.shape) if isinstance(batch, _torch.Tensor) else type(batch)))
        if batch.device.type != "cpu":
            raise ValueError("batch is on {}; gorblet takes CPU tensors".format(batch.device))
        return self.transform(batch, self.rate)  # type: ignore[no-any-return]

    def extra_repr(self) -> str:
        t = self.transform
        return "min_snr_db={}, max_snr_db={}, talkers={}, p={}, rate={}".format(
            t.min_snr_db, t.max_snr_db, t.talkers, t.p, self.rate)


def _clip_seed(seed: int, index: int) -> int:
    return int(_np.random.SeedSequence([seed, index]).generate_state(1)[0])


class BabbleDataset(_torch.utils.data.IterableDataset):  # type: ignore[type-arg]
    """Clips of babble of ``material``, each ``seconds`` long, as float32
    tensors (channels, time) at the material's rate.

    Clip i is the babble of its own seed, drawn from ``seed`` and i, with
    ``talkers`` talkers drawn from the material's inputs: the stream is the
    same for the same seed, however it is read. In a DataLoader the
    workers split it, worker w of n making clips w, w + n, w + 2n ...:
    each clip is made once, by one worker, and the clips of n workers
    are those of one process.

    Parameters
    ----------
    material : Material
        What the babble is made of.
    seconds : float
        Each clip's length.
    talkers : int, default 1
        Talkers in each clip, drawn from the inputs.
    seed : int, optional
        The stream's seed. Default: fresh entropy, drawn once.
    count : int, optional
        Clips in the stream; None for a stream without end.
    """

    def __init__(
        self,
        material: Material,
        seconds: float,
        *,
        talkers: int = 1,
        seed: Optional[int] = None,
        count: Optional[int] = None,
    ) -> None:
        super().__init__()
        if count is not None and count < 0:
            raise ValueError("count takes a number of clips, at least 0, not {}".format(count))
        self.material = material
        self.seconds = float(seconds)
        self.talkers = int(talkers)
        self.seed = int.from_bytes(_os.urandom(8), "little") if seed is None else int(seed)
        self.count = count

    def clip(self, index: int) -> _torch.Tensor:
        """Clip `index` of the stream."""
        babble = self.material.babble(self.seconds, talkers=self.talkers,
                                      seed=_clip_seed(self.seed, index), draw_inputs=True)
        return _torch.from_numpy(_np.ascontiguousarray(_np.asarray(babble).T))

    def __iter__(self) -> Iterator[_torch.Tensor]:
        info = _torch.utils.data.get_worker_info()
        index, step = (0, 1) if info is None else (info.id, info.num_workers)
        while self.count is None or index < self.count:
            yield self.clip(index)
            index += step

    def __len__(self) -> int:
        if self.count is None:
            raise TypeError("a BabbleDataset without count has no end")
        return self.count

    def __repr__(self) -> str:
        return "gorblet.torch.BabbleDataset(seconds={}, talkers={}, count={})".format(
            self.seconds, self.talkers, self.count)


