# The compiled part of gorblet; the package's __init__.py wraps it.
from typing import Optional, Sequence, Tuple, Union
import types

import numpy as np
import numpy.typing as npt

__version__: str

class Error(RuntimeError): ...

class Material:
    def __init__(
        self,
        inputs: Sequence[Union[str, Tuple[np.ndarray, int]]],
        rate: int,
        channels: int,
        threshold: Union[str, float, None],
    ) -> None: ...
    def babble(
        self,
        seconds: float,
        talkers: Optional[int],
        seed: Optional[int],
        intelligibility: int,
        fade_ms: float,
        level_db: Union[float, None, types.EllipsisType],
        lufs: Optional[float],
        spread: float,
        loop: bool,
        loop_fade_ms: Optional[float],
        threads: int,
        voices: float,
    ) -> Tuple[npt.NDArray[np.float32], int]: ...
    @property
    def rate(self) -> int: ...
    @property
    def channels(self) -> int: ...
    @property
    def names(self) -> list[str]: ...
    @property
    def frames(self) -> list[int]: ...
    @property
    def kept_frames(self) -> list[int]: ...
    @property
    def warnings(self) -> list[str]: ...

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
) -> Tuple[npt.NDArray[np.float32], Optional[npt.NDArray[np.float32]], int]: ...
def main(args: Sequence[str]) -> int: ...
