# SPDX-License-Identifier: BSD-2-Clause
"""Shared fixtures: the C library through ctypes (ZOK_LIBRARY), the zok tool (ZOK_TOOL) and the
shared photographs (ZOK_TESTDATA, default ../shared/testdata beside the checkout)."""

import ctypes
import os
import pathlib

import numpy as np
import pytest

import zok

ROOT = pathlib.Path(__file__).resolve().parents[2]
TESTDATA = pathlib.Path(os.environ.get("ZOK_TESTDATA", ROOT.parent / "shared" / "testdata"))

SIZES = ["full", "half", "quarter", "first_field", "second_field", "eighth"]
SIZE_FLAGS = {
    "full": 0,
    "half": 0x00100000,
    "quarter": 0x00300000,
    "first_field": 0x00300000 | 0x02000000 | 0x01000000,
    "second_field": 0x00300000 | 0x02000000,
    "eighth": 0x00C00000,
}
# (layout name, matrix, range) -> the C library's layout number, and bytes per pixel.
RGB_LAYOUTS = {
    ("bgrx", 601, "studio"): 1, ("bgr", 601, "studio"): 2,
    ("bgrx", 601, "full"): 3, ("bgr", 601, "full"): 4,
    ("bgrx", 709, "studio"): 5, ("bgr", 709, "studio"): 6,
    ("bgrx", 709, "full"): 7, ("bgr", 709, "full"): 8,
}
BYTES_PER_PIXEL = [2, 4, 3, 4, 3, 4, 3, 4, 3, 4]


class _EncodeParam(ctypes.Structure):
    _fields_ = [("flags", ctypes.c_uint32), ("picture", ctypes.c_void_p),
                ("stride", ctypes.c_int32), ("bytes_per_pixel", ctypes.c_int32),
                ("pixel_layout", ctypes.c_size_t), ("destination", ctypes.c_void_p),
                ("capacity", ctypes.c_int32), ("reserved0", ctypes.c_int32),
                ("reserved1", ctypes.c_int32), ("width", ctypes.c_int32),
                ("height", ctypes.c_int32), ("quality", ctypes.c_int32)]


class _DecodeParam(ctypes.Structure):
    _fields_ = [("flags", ctypes.c_uint32), ("picture", ctypes.c_void_p),
                ("stride", ctypes.c_int32), ("bytes_per_pixel", ctypes.c_int32),
                ("pixel_layout", ctypes.c_size_t), ("frame", ctypes.c_void_p),
                ("byte_count", ctypes.c_int32), ("info_code", ctypes.c_int32),
                ("width", ctypes.c_int32), ("height", ctypes.c_int32),
                ("quality", ctypes.c_int32)]


class CLibrary:
    """The two entry points of the shared library, called as a C program calls them."""

    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        self.lib.zok_encode.argtypes = [ctypes.POINTER(_EncodeParam)]
        self.lib.zok_encode.restype = ctypes.c_int32
        self.lib.zok_decode.argtypes = [ctypes.POINTER(_DecodeParam)]
        self.lib.zok_decode.restype = ctypes.c_int32

    def encode(self, picture: np.ndarray, layout: int, capacity: int, quality=4, flags=0):
        picture = np.ascontiguousarray(picture)
        height, width = picture.shape[:2]
        out = np.zeros(capacity, np.uint8)
        p = _EncodeParam(flags, picture.ctypes.data, picture.strides[0],
                         BYTES_PER_PIXEL[layout], layout, out.ctypes.data, capacity, 0, 0,
                         width, height, quality)
        n = self.lib.zok_encode(ctypes.byref(p))
        assert n > 0
        return out[:n].tobytes()

    def decode(self, frame: bytes, size: str, layout: int):
        buf = np.frombuffer(frame, np.uint8)
        q = _DecodeParam()
        q.flags = SIZE_FLAGS[size] | 0x40000000
        q.frame = buf.ctypes.data
        self.lib.zok_decode(ctypes.byref(q))
        bpp = BYTES_PER_PIXEL[layout]
        out = np.zeros((q.height, q.width * bpp), np.uint8)
        d = _DecodeParam(SIZE_FLAGS[size], out.ctypes.data, q.width * bpp, bpp, layout,
                         buf.ctypes.data)
        self.lib.zok_decode(ctypes.byref(d))
        return out.tobytes()


@pytest.fixture(scope="session")
def clib():
    path = os.environ.get("ZOK_LIBRARY")
    if not path or not os.path.exists(path):
        pytest.skip("ZOK_LIBRARY (the shared C library) not given")
    return CLibrary(path)


@pytest.fixture(scope="session")
def tool():
    path = os.environ.get("ZOK_TOOL")
    if not path or not os.path.exists(path):
        pytest.skip("ZOK_TOOL (the zok command) not given")
    return path


def load_rgb(name):
    """A shared photograph as uint8 (H, W, 3) RGB, or a skip when the folder is absent."""
    path = TESTDATA / name
    if not path.exists():
        pytest.skip(f"{path} not found")
    from PIL import Image

    with Image.open(path) as image:
        return np.asarray(image.convert("RGB"))


def crop(rgb, width, height):
    """The top-left width x height of a photograph, tiled if it is smaller."""
    reps = (-(-height // rgb.shape[0]), -(-width // rgb.shape[1]), 1)
    return np.ascontiguousarray(np.tile(rgb, reps)[:height, :width])


@pytest.fixture(scope="session")
def kite():
    return load_rgb("kite-1920x1080.png")


@pytest.fixture(scope="session")
def small_frame():
    rng = np.random.default_rng(7)
    picture = rng.integers(0, 256, (240, 320, 3), dtype=np.uint8)
    return zok.encode(picture, bpp=3)
