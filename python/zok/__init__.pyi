# SPDX-License-Identifier: BSD-2-Clause
# Type stub of the zok package (the compiled functions have no Python signatures of their own).
import os
from dataclasses import dataclass
from typing import Iterable, Iterator, List, Literal, Optional, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

__version__: str
PICTURE_SIZES: Tuple[Tuple[int, int], ...]
MAX_FRAME_BYTES: int

_Buffer = Union[bytes, bytearray, memoryview, npt.NDArray[np.uint8]]
_Path = Union[str, "os.PathLike[str]"]
_Size = Literal["full", "half", "quarter", "first_field", "second_field", "first-field",
                "second-field", "eighth"]
_Layout = Literal["bgr", "bgrx", "rgb", "rgba", "yuy2", "yuv10"]
_Matrix = Optional[Literal[601, 709]]
_Range = Literal["full", "studio"]

class ZokError(ValueError): ...
class FileError(ValueError): ...

@dataclass(frozen=True)
class FrameInfo:
    format_id: int
    width: int
    height: int
    byte_count: int
    quality: int
    slice_count: int

def format_id(width: int, height: int) -> int: ...
def minimum_capacity(width: int, height: int) -> int: ...
def info(frame: _Buffer) -> FrameInfo: ...
def encode(
    picture: npt.ArrayLike,
    *,
    capacity: Optional[Union[int, float]] = None,
    bpp: Optional[float] = None,
    quality: int = 4,
    layout: Optional[_Layout] = None,
    matrix: _Matrix = None,
    range: _Range = "full",
    frame_dct: bool = False,
    tune: Literal["default", "quality"] = "default",
) -> bytes: ...
def decode(
    frame: _Buffer,
    *,
    size: _Size = "full",
    layout: _Layout = "bgr",
    matrix: _Matrix = None,
    range: _Range = "full",
    out: Optional[np.ndarray] = None,
) -> np.ndarray: ...
def encode_many(
    pictures: Iterable[npt.ArrayLike],
    *,
    threads: Optional[int] = None,
    capacity: Optional[Union[int, float]] = None,
    bpp: Optional[float] = None,
    quality: int = 4,
    layout: Optional[_Layout] = None,
    matrix: _Matrix = None,
    range: _Range = "full",
    frame_dct: bool = False,
    tune: Literal["default", "quality"] = "default",
) -> List[bytes]: ...
def decode_many(
    frames: Iterable[_Buffer],
    *,
    threads: Optional[int] = None,
    size: _Size = "full",
    layout: _Layout = "bgr",
    matrix: _Matrix = None,
    range: _Range = "full",
    out: Optional[Iterable[np.ndarray]] = None,
) -> List[np.ndarray]: ...

class FrameFile:
    path: str
    container: str  # "raw ZOK stream" or "Matroska"
    description: dict  # rate, interlace, aspect, matrix, range, encoder_settings (Matroska)
    def __init__(self, path: _Path) -> None: ...
    def __len__(self) -> int: ...
    @overload
    def __getitem__(self, index: int) -> bytes: ...
    @overload
    def __getitem__(self, index: slice) -> List[bytes]: ...
    def __iter__(self) -> Iterator[bytes]: ...
    def offset(self, index: int) -> int: ...
    def close(self) -> None: ...
    def __enter__(self) -> "FrameFile": ...
    def __exit__(self, *exc: object) -> None: ...

def open(path: _Path) -> FrameFile: ...
def write(path: _Path, frames: Iterable[_Buffer]) -> int: ...
def psnr(a: npt.ArrayLike, b: npt.ArrayLike, bit_depth: int = 8) -> float: ...
def ssim(a: npt.ArrayLike, b: npt.ArrayLike, bit_depth: int = 8) -> float: ...
def ms_ssim(a: npt.ArrayLike, b: npt.ArrayLike, bit_depth: int = 8) -> float: ...
def quality(a: npt.ArrayLike, b: npt.ArrayLike, bit_depth: int = 8) -> dict: ...
