# The compiled part of gorblet; the package's __init__.py wraps it, and its
# Material derives from the one here. What the package documents is
# documented there alone; stubtest checks these against the module.
from typing import Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import Babble

__version__: str
_max_talkers: int

def _refusal(column: str, value: float) -> str: ...

class Error(RuntimeError): ...

class _pybind11_type(type): ...

class Material(metaclass=_pybind11_type):
    def __init__(
        self,
        inputs: Sequence[Union[str, Tuple[np.ndarray, int]]],
        rate: int,
        channels: int,
        threshold: Union[str, float, None],
        voices: int = ...,
        voice_range: float = ...,
    ) -> None: ...
    def _babble(
        self,
        seconds: float,
        talkers: Optional[int],
        seed: Optional[int],
        intelligibility: int,
        fade_ms: float,
        level_db: Union[float, str, None],
        lufs: Optional[float],
        spread: float,
        loop: bool,
        loop_fade_ms: Optional[float],
        voices: float,
        threads: int,
        draw_inputs: bool,
    ) -> Babble: ...
    @property
    def rate(self) -> int: ...
    @property
    def channels(self) -> int: ...
    @property
    def names(self) -> list[str]: ...
    @property
    def _frames(self) -> list[int]: ...
    @property
    def _kept_frames(self) -> list[int]: ...
    @property
    def _warnings(self) -> list[str]: ...

def add_babble(
    signal: np.ndarray,
    sample_rate: int,
    material: Material,
    snr_db: float,
    talkers: int,
    seed: Optional[int],
    lead_in: float,
    lead_out: float,
    intelligibility: int,
    fade_ms: float,
    level_db: Optional[float],
    lufs: Optional[float],
    spread: float,
    return_noise: bool,
    draw_inputs: bool = ...,
    snr_method: str = ...,
) -> Tuple[npt.NDArray[np.float32], Optional[npt.NDArray[np.float32]], int]: ...
def main(args: Sequence[str]) -> int: ...

class _Record(metaclass=_pybind11_type):
    # Made by the module alone: constructing one from Python raises.
    def __init__(self, *args: object, **kwargs: object) -> None: ...
    @property
    def seed(self) -> int: ...
    @property
    def rate(self) -> int: ...

def _babble_of(array: npt.NDArray[np.float32], seed: int, rate: int) -> Babble: ...
