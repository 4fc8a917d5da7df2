# SPDX-License-Identifier: BSD-2-Clause
"""tune=: the default gives zok.encode's frames, 'quality' frames that keep to the capacity and
decode (with more luma PSNR for the same bytes), anything else a ValueError."""

import numpy as np
import pytest

import zok

from conftest import load_rgb


def _crop(picture, width, height):
    top = (picture.shape[0] - height) // 2
    left = (picture.shape[1] - width) // 2
    return np.ascontiguousarray(picture[top:top + height, left:left + width])


def _luma_psnr(a, b):
    weights = np.array([0.299, 0.587, 0.114])
    d = (a.astype(np.float64) - b.astype(np.float64)) @ weights
    return 10 * np.log10(255.0 ** 2 / np.mean(d * d))


def test_quality_tuning_keeps_the_capacity_and_gains():
    picture = _crop(load_rgb("water-1920x1080.png"), 720, 480)
    default = zok.encode(picture, layout="rgb", bpp=1.5)
    assert zok.encode(picture, layout="rgb", bpp=1.5, tune="default") == default
    tuned = zok.encode(picture, layout="rgb", capacity=len(default), tune="quality")
    assert len(tuned) <= len(default)
    assert zok.encode_many([picture], layout="rgb", capacity=len(default), tune="quality") == [tuned]
    gain = (_luma_psnr(picture, zok.decode(tuned, layout="rgb"))
            - _luma_psnr(picture, zok.decode(default, layout="rgb")))
    assert gain > 0.1


def test_unknown_tuning_is_refused():
    picture = np.zeros((120, 160, 3), dtype=np.uint8)
    with pytest.raises(ValueError, match="tune must be 'default' or 'quality'"):
        zok.encode(picture, bpp=2, tune="fast")
    with pytest.raises(ValueError, match="tune must be"):
        zok.encode_many([picture], bpp=2, tune="fast")
