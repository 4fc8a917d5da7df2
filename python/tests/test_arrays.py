# SPDX-License-Identifier: BSD-2-Clause
"""Arrays as callers hand them over: strided and flipped views, unaligned buffers, out= targets,
and the errors for arrays and options that do not fit."""

import numpy as np
import pytest

import zok


@pytest.fixture(scope="module")
def bgr():
    rng = np.random.default_rng(11)
    y, x = np.mgrid[0:288, 0:352]
    smooth = np.stack([x % 256, y % 256, (x * y) % 256], -1)
    return (smooth + rng.integers(0, 40, smooth.shape)).clip(0, 255).astype(np.uint8)


def test_strided_flipped_and_unpacked_pictures_encode_as_their_packed_copies(bgr):
    expected = zok.encode(bgr, bpp=2)
    big = np.zeros((300, 400, 3), np.uint8)
    big[5:293, 17:369] = bgr
    views = [
        big[5:293, 17:369],                          # rows of a larger array, read in place
        np.asfortranarray(bgr),                      # pixels not packed: one copy
        bgr[:, ::-1][:, ::-1],                       # negative pixel stride
        np.ascontiguousarray(bgr[..., ::-1])[..., ::-1],  # negative channel stride
        memoryview(bgr),                             # any buffer numpy can view
    ]
    for view in views:
        assert zok.encode(view, bpp=2) == expected
    flipped = bgr[::-1]                               # negative row stride, read in place
    assert zok.encode(flipped, bpp=2) == zok.encode(np.ascontiguousarray(flipped), bpp=2)


def test_unaligned_rows_of_every_packed_layout():
    rng = np.random.default_rng(5)
    for channels, dtype, layout in [(2, np.uint8, "yuy2"), (3, np.uint8, "bgr"),
                                    (4, np.uint8, "bgrx"), (2, np.uint16, "yuv10")]:
        picture = rng.integers(0, 256 if dtype == np.uint8 else 1024, (240, 320, channels),
                               dtype=dtype)
        size = picture.nbytes
        raw = np.zeros(size + 64, np.uint8)
        for shift in (1, 2, 6, 16):
            unaligned = raw[shift:shift + size].view(dtype).reshape(picture.shape) \
                if dtype == np.uint8 or shift % 2 == 0 else None
            if unaligned is None:
                continue
            unaligned[...] = picture
            assert zok.encode(unaligned, layout=layout) == zok.encode(picture, layout=layout)


def test_big_endian_words_are_read_as_values():
    rng = np.random.default_rng(2)
    words = rng.integers(0, 1024, (120, 160, 2), dtype=np.uint16)
    assert zok.encode(words.astype(">u2")) == zok.encode(words)


def test_decode_into_out_writes_only_the_view(bgr):
    frame = zok.encode(bgr, bpp=3)
    for size, shape in [("full", (288, 352)), ("quarter", (144, 176)), ("eighth", (36, 44))]:
        for layout, channels, dtype in [("bgr", 3, np.uint8), ("rgba", 4, np.uint8),
                                        ("yuv10", 2, np.uint16)]:
            expected = zok.decode(frame, size=size, layout=layout)
            canvas = np.full((shape[0] + 6, shape[1] + 10, channels), 77, dtype)
            view = canvas[3:3 + shape[0], 4:4 + shape[1]]
            result = zok.decode(frame, size=size, layout=layout, out=view)
            assert result.base is canvas or result is view
            assert np.array_equal(view, expected)
            canvas[3:3 + shape[0], 4:4 + shape[1]] = 77
            assert (canvas == 77).all(), "a byte outside out= was written"
            flipped = np.empty(shape + (channels,), dtype)[::-1]
            zok.decode(frame, size=size, layout=layout, out=flipped)
            assert np.array_equal(flipped, expected)


OUT_ERRORS = [
    (np.zeros((288, 352, 3), np.uint16), TypeError,
     r"out= must be a uint8 array of shape \(288, 352, 3\).*not uint16"),
    (np.zeros((288, 352, 4), np.uint8), ValueError,
     r"out= must be a uint8 array of shape \(288, 352, 3\), not shape \(288, 352, 4\)"),
    (np.zeros((352, 288, 3), np.uint8), ValueError, r"not shape \(352, 288, 3\)"),
    (np.zeros((288, 704, 3), np.uint8)[:, ::2], ValueError, "packed within each row"),
    (np.zeros((288, 352, 3), np.uint8).transpose(1, 0, 2).transpose(1, 0, 2).copy(order="F"),
     ValueError, "packed within each row"),
    (np.broadcast_to(np.zeros((1, 352, 3), np.uint8), (288, 352, 3)), ValueError, "read-only"),
    (bytearray(288 * 352 * 3), TypeError, "out= must be a numpy array, not bytearray"),
]


@pytest.mark.parametrize("out,error,message", OUT_ERRORS)
def test_unfit_out_arrays_are_refused_untouched(bgr, out, error, message):
    frame = zok.encode(bgr, bpp=2)
    before = bytes(np.asarray(out).tobytes()) if isinstance(out, np.ndarray) else bytes(out)
    with pytest.raises(error, match=message):
        zok.decode(frame, out=out)
    after = np.asarray(out).tobytes() if isinstance(out, np.ndarray) else bytes(out)
    assert after == before


PICTURE_ERRORS = [
    (np.zeros((288, 352, 5), np.uint8), {}, TypeError,
     r"cannot infer the layout of a uint8 array of shape \(288, 352, 5\): expected uint8 "
     r"\(H, W, 3\) for BGR"),
    (np.zeros((288, 352, 3), np.float32), {}, TypeError,
     r"cannot infer the layout of a float32 array"),
    (np.zeros((288, 352), np.uint8), {}, TypeError, r"shape \(288, 352\)"),
    (np.zeros((288, 352, 3), np.uint16), {"layout": "bgr"}, TypeError,
     r"layout 'bgr' takes uint8 \(H, W, 3\) for BGR, not a uint16 array"),
    (np.zeros((288, 352, 2), np.uint8), {"layout": "yuv10"}, TypeError,
     r"layout 'yuv10' takes uint16 \(H, W, 2\)"),
    (np.zeros((288, 350, 3), np.uint8), {}, ValueError,
     r"^uint8 \(288, 350, 3\) read as BGR \(layout inferred\): 350x288 is not a ZOK picture "
     r"size \(supported: 160x120, "),
    (np.zeros((240, 320, 4), np.uint8)[:100], {"layout": "rgba"}, ValueError,
     r"^uint8 \(100, 320, 4\) read as RGBA: 320x100 is not a ZOK picture size"),
    (np.zeros((288, 352, 3), np.uint8), {"layout": "hsv"}, ValueError,
     r"layout must be 'bgr', 'bgrx', 'rgb', 'rgba', 'yuy2' or 'yuv10', not 'hsv'"),
    (np.zeros((288, 352, 3), np.uint8), {"capacity": 1000}, ValueError,
     r"a capacity of 1000 bytes is below the minimum of 6368 bytes for 352x288"),
    (np.zeros((288, 352, 3), np.uint8), {"bpp": 0.1}, ValueError,
     r"a capacity of 1267 bytes \(bpp 0.1.*\) is below the minimum of 6368 bytes"),
    (np.zeros((288, 352, 3), np.uint8), {"capacity": 10 ** 8}, ValueError,
     r"above the largest frame, 16777215 bytes"),
    (np.zeros((288, 352, 3), np.uint8), {"capacity": 9000, "bpp": 2}, ValueError,
     "give capacity or bpp, not both"),
    (np.zeros((288, 352, 3), np.uint8), {"quality": 3}, ValueError, r"quality must be 4..19"),
    (np.zeros((288, 352, 3), np.uint8), {"matrix": 2020}, ValueError,
     r"matrix must be 601, 709 or None, not 2020"),
    (np.zeros((288, 352, 3), np.uint8), {"range": "limited"}, ValueError,
     r"range must be 'full' or 'studio', not 'limited'"),
]


@pytest.mark.parametrize("picture,keywords,error,message", PICTURE_ERRORS)
def test_unfit_pictures_and_options_name_what_is_expected(picture, keywords, error, message):
    with pytest.raises(error, match=message):
        zok.encode(picture, **keywords)


def test_minimum_capacity_is_accepted_and_kept():
    picture = np.random.default_rng(1).integers(0, 256, (288, 352, 3), dtype=np.uint8)
    minimum = zok.minimum_capacity(352, 288)
    assert minimum == 3 * 8 + 8 + 16 * 22 * 18
    assert len(zok.encode(picture, capacity=minimum)) <= minimum
    assert len(zok.encode(picture, bpp=2)) <= 352 * 288 * 2 // 8


def test_decode_option_errors(bgr):
    frame = zok.encode(bgr, bpp=2)
    with pytest.raises(ValueError, match="size must be 'full', 'half', 'quarter'"):
        zok.decode(frame, size="double")
    with pytest.raises(TypeError, match="a frame must be a bytes-like object"):
        zok.decode("ZOK frame")
    with pytest.raises(ValueError, match="threads must be at least 1"):
        zok.decode_many([frame], threads=0)


def test_odd_objects_are_refused_or_read_whole(bgr):
    for thing, error in [(None, TypeError), (5, TypeError), ("picture", TypeError),
                         ([[1, 2], [3, 4]], TypeError), (np.zeros((0, 0, 3), np.uint8), ValueError),
                         (np.zeros((120, 160, 3), bool), TypeError)]:
        with pytest.raises(error):
            zok.encode(thing)
    # Rows that all are one row (a zero row stride) are read as such.
    row = bgr[:1, :352]
    broadcast = np.broadcast_to(row, (288, 352, 3))
    assert zok.encode(broadcast) == zok.encode(np.repeat(row, 288, axis=0))
    frame = zok.encode(bgr)
    with pytest.raises(TypeError, match="a frame must be a bytes-like object"):
        zok.decode(np.frombuffer(frame, np.uint8)[::2])
    assert np.array_equal(zok.decode(memoryview(frame)), zok.decode(np.frombuffer(frame, np.uint8)))
