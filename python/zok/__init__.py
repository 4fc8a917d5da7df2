# SPDX-License-Identifier: BSD-2-Clause
"""ZOK: intra-frame 8-bit 4:2:2 video frames from numpy pictures, and back.

    >>> import numpy as np, zok
    >>> picture = np.zeros((1080, 1920, 3), np.uint8)      # BGR
    >>> frame = zok.encode(picture, bpp=3)                   # bytes
    >>> zok.decode(frame, size="quarter").shape
    (540, 960, 3)

Pictures are numpy arrays (or anything numpy can view): uint8 (H, W, 3) BGR, (H, W, 4) BGRX,
(H, W, 2) YUY2, uint16 (H, W, 2) 10-bit 4:2:2; layout="rgb" / "rgba" take numpy's usual
channel order. The GIL is released while the codec runs. Damaged frames raise ZokError.
"""

from __future__ import annotations

import dataclasses as _dataclasses

from . import _zok
from ._zok import (
    PICTURE_SIZES,
    FileError,
    ZokError,
    decode,
    decode_many,
    encode,
    encode_many,
    format_id,
    minimum_capacity,
    ms_ssim,
    psnr,
    quality,
    ssim,
)
from ._files import FrameFile, open, write

__version__ = "1.0.0"

MAX_FRAME_BYTES: int = _zok.MAX_FRAME_BYTES

__all__ = [
    "PICTURE_SIZES",
    "MAX_FRAME_BYTES",
    "FrameInfo",
    "FrameFile",
    "FileError",
    "ZokError",
    "decode",
    "decode_many",
    "encode",
    "encode_many",
    "format_id",
    "info",
    "minimum_capacity",
    "ms_ssim",
    "open",
    "psnr",
    "quality",
    "ssim",
    "write",
]


@_dataclasses.dataclass(frozen=True)
class FrameInfo:
    """What a frame's header says: its format, full picture size, length and first quantiser."""

    format_id: int
    """1..21, the picture size's number."""
    width: int
    """Width of the full-size picture in pixels."""
    height: int
    """Height of the full-size picture in lines."""
    byte_count: int
    """Length of the frame in bytes (a buffer may hold more after it)."""
    quality: int
    """Quantiser index of the first macroblock plus 4 (4..19; 4 is the finest)."""
    slice_count: int
    """Slices in the frame: 8, 12, 16 or 20."""


def info(frame) -> FrameInfo:
    """Checks a frame's header and slice table and tells what it holds.

    ``frame`` is any bytes-like object. Raises ZokError with the reason for a damaged or
    truncated frame. Decodes nothing.
    """
    return FrameInfo(*_zok.info(frame))
