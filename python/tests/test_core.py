# SPDX-License-Identifier: BSD-2-Clause
"""The package's calls on small pictures: round trips, sizes, layouts and frame facts."""

import numpy as np
import pytest

import zok

from conftest import SIZES


def test_picture_sizes_and_format_ids():
    assert len(zok.PICTURE_SIZES) == 21
    assert zok.PICTURE_SIZES[0] == (720, 480)
    for number, (width, height) in enumerate(zok.PICTURE_SIZES, start=1):
        assert zok.format_id(width, height) == number
    assert zok.format_id(1920, 1080) == 8
    assert zok.format_id(160, 120) == 11
    with pytest.raises(ValueError, match=r"720x487 is not a ZOK picture size \(supported: 160x120"):
        zok.format_id(720, 487)


def test_info_reports_the_frame(small_frame):
    facts = zok.info(small_frame)
    assert (facts.format_id, facts.width, facts.height) == (10, 320, 240)
    assert facts.byte_count == len(small_frame)
    assert facts.slice_count == 8
    assert 4 <= facts.quality <= 19
    with pytest.raises(Exception):
        facts.width = 1  # frozen


@pytest.mark.parametrize("size,shape", [
    ("full", (240, 320)), ("half", (240, 160)), ("quarter", (120, 160)),
    ("first_field", (120, 160)), ("second_field", (120, 160)), ("eighth", (30, 40))])
def test_decode_shapes(small_frame, size, shape):
    for layout, channels, dtype in [("bgr", 3, np.uint8), ("bgrx", 4, np.uint8),
                                    ("rgb", 3, np.uint8), ("rgba", 4, np.uint8),
                                    ("yuy2", 2, np.uint8), ("yuv10", 2, np.uint16)]:
        picture = zok.decode(small_frame, size=size, layout=layout)
        assert picture.shape == shape + (channels,) and picture.dtype == dtype


def test_round_trip_is_close_at_a_high_rate():
    rng = np.random.default_rng(3)
    # A smooth picture, so that a high rate reproduces it within a few levels.
    y, x = np.mgrid[0:480, 0:640]
    picture = np.stack([(x // 3) % 256, (y // 2) % 256, ((x + y) // 5) % 256], -1).astype(np.uint8)
    picture = np.minimum(picture + rng.integers(0, 2, picture.shape), 255).astype(np.uint8)
    frame = zok.encode(picture, bpp=8)
    back = zok.decode(frame)
    assert np.abs(back.astype(int) - picture).mean() < 3


def test_rgb_layouts_are_bgr_with_the_channels_reversed(small_frame):
    bgr = zok.decode(small_frame, layout="bgr")
    assert np.array_equal(zok.decode(small_frame, layout="rgb"), bgr[..., ::-1])
    bgrx = zok.decode(small_frame, layout="bgrx")
    assert np.array_equal(bgrx[..., 3], bgrx[..., 2])  # the decoder repeats R
    rgba = zok.decode(small_frame, layout="rgba")
    assert np.array_equal(rgba[..., :3], bgr[..., ::-1])
    assert (rgba[..., 3] == 255).all()
    picture = np.ascontiguousarray(bgr)
    assert zok.encode(picture[..., ::-1], layout="rgb") == zok.encode(picture)


def test_frame_file_round_trip(tmp_path, small_frame):
    frames = [small_frame, zok.encode(np.zeros((120, 160, 2), np.uint8)), small_frame]
    path = tmp_path / "clip.zok"
    assert zok.write(path, iter(frames)) == 3
    assert path.read_bytes() == b"".join(frames)
    with zok.open(path) as reader:
        assert len(reader) == 3
        assert list(reader) == frames
        assert reader[1] == frames[1] and reader[-1] == frames[2]
        assert reader[0:2] == frames[:2]
        with pytest.raises(IndexError):
            reader[3]
    assert [p.name for p in tmp_path.iterdir()] == ["clip.zok"]  # no temporary left
