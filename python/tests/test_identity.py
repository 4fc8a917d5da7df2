# SPDX-License-Identifier: BSD-2-Clause
"""Frames and pictures byte-identical to the C library (called through ctypes) and to the zok
command, for the shared photographs at several sizes, in every layout and at every decode
size."""

import subprocess

import numpy as np
import pytest

import zok

from conftest import RGB_LAYOUTS, SIZES, crop, load_rgb

# (photograph, width, height): the largest size, sizes whose bottom macroblock row is partial
# (486, 600, 120 lines), a 720-line one (where the default matrix turns to 709) and small ones.
PICTURES = [
    ("kite-1920x1080.png", 1920, 1080),
    ("water-1920x1080.png", 1280, 720),
    ("hubble.png", 720, 486),
    ("astronaut.png", 800, 600),
    ("chelsea.png", 352, 288),
    ("coffee.png", 160, 120),
]


def photo(name, width, height):
    return crop(load_rgb(name), width, height)


def as_yuy2(rgb):
    """Some YUY2 picture made of a photograph: Y from green, Cb from blue, Cr from red."""
    out = np.empty(rgb.shape[:2] + (2,), np.uint8)
    out[..., 0] = rgb[..., 1]
    out[:, 0::2, 1] = rgb[:, 0::2, 2]
    out[:, 1::2, 1] = rgb[:, 1::2, 0]
    return out


def as_yuv10(rgb):
    """A 10-bit picture: the YUY2 samples times 4 plus low bits, up to 1023."""
    low = (rgb[..., :2].astype(np.uint16) * 7) % 4
    return (as_yuy2(rgb).astype(np.uint16) * 4 + low).astype(np.uint16)


def inputs(rgb):
    """(picture, encode keywords, C layout, the bytes the C library reads) for all ten
    layouts; the BGRX pictures carry junk in the ignored fourth byte."""
    bgr = np.ascontiguousarray(rgb[..., ::-1])
    bgrx = np.concatenate([bgr, (rgb[..., :1] * 3) % 251], axis=-1).astype(np.uint8)
    yield as_yuy2(rgb), {"layout": "yuy2"}, 0, as_yuy2(rgb)
    yield as_yuv10(rgb), {}, 9, as_yuv10(rgb)
    for (name, matrix, rng), number in RGB_LAYOUTS.items():
        picture = bgr if name == "bgr" else bgrx
        yield picture, {"matrix": matrix, "range": rng}, number, picture


@pytest.mark.parametrize("name,width,height", PICTURES)
def test_encode_matches_the_c_library_in_every_layout(clib, name, width, height):
    rgb = photo(name, width, height)
    for picture, keywords, number, raw in inputs(rgb):
        for bpp in (2.0, 4.0):
            capacity = int(bpp * width * height / 8)
            ours = zok.encode(picture, bpp=bpp, **keywords)
            assert ours == clib.encode(raw, number, capacity), (number, bpp)
    # The other settings, on one layout: quality limit, frame DCT only, exact capacity.
    bgr = np.ascontiguousarray(rgb[..., ::-1])
    minimum = zok.minimum_capacity(width, height)
    assert zok.encode(bgr, capacity=minimum, matrix=601, range="studio") == clib.encode(
        bgr, 2, minimum)
    assert zok.encode(bgr, bpp=3, quality=9, frame_dct=True, matrix=709) == clib.encode(
        bgr, 8, int(3 * width * height / 8), quality=9, flags=0x08000000)


@pytest.mark.parametrize("name,width,height", PICTURES)
def test_decode_matches_the_c_library_at_every_size_and_layout(clib, name, width, height):
    rgb = photo(name, width, height)
    frames = [zok.encode(rgb, layout="rgb", bpp=2.5),
              zok.encode(as_yuy2(rgb), bpp=1.2, frame_dct=True)]
    for frame in frames:
        for size in SIZES:
            assert zok.decode(frame, size=size, layout="yuy2").tobytes() == clib.decode(
                frame, size, 0)
            assert zok.decode(frame, size=size, layout="yuv10").tobytes() == clib.decode(
                frame, size, 9)
            for (layout, matrix, rng), number in RGB_LAYOUTS.items():
                c = clib.decode(frame, size, number)
                ours = zok.decode(frame, size=size, layout=layout, matrix=matrix, range=rng)
                assert ours.tobytes() == c, (size, number)
                swapped = zok.decode(frame, size=size, layout={"bgr": "rgb", "bgrx": "rgba"}[layout],
                                     matrix=matrix, range=rng)
                expected = ours.copy()
                expected[..., :3] = ours[..., 2::-1]
                if layout == "bgrx":
                    expected[..., 3] = 255
                assert np.array_equal(swapped, expected), (size, number)


def test_default_matrix_follows_the_picture_height():
    for width, height, number in [(720, 576, 4), (1280, 720, 8), (1920, 1080, 8)]:
        picture = np.full((height, width, 3), 90, np.uint8)
        picture[::3, ::5] = (200, 30, 60)
        matrix = 709 if number == 8 else 601
        frame = zok.encode(picture)
        assert frame == zok.encode(picture, matrix=matrix)
        assert frame != zok.encode(picture, matrix=1310 - matrix)
        assert np.array_equal(zok.decode(frame), zok.decode(frame, matrix=matrix))


def run_tool(tool, *args):
    subprocess.run([tool, *map(str, args), "--quiet"], check=True, capture_output=True)


TOOL_PICTURES = [("kite-1920x1080.png", 1920, 1080), ("hubble.png", 720, 486),
                 ("chelsea.png", 352, 288)]


@pytest.mark.parametrize("name,width,height", TOOL_PICTURES)
def test_encode_matches_the_zok_command(tool, tmp_path, name, width, height):
    from PIL import Image

    rgb = photo(name, width, height)
    png = tmp_path / "picture.png"
    Image.fromarray(rgb).save(png)
    out = tmp_path / "picture.zok"
    # The tool's defaults: bpp 4, matrix by height, full range.
    run_tool(tool, "encode", png, "-o", out)
    assert zok.encode(rgb, layout="rgb") == out.read_bytes()
    for matrix in (601, 709):
        for rng in ("full", "studio"):
            run_tool(tool, "encode", png, "-o", out, "--bpp", "2", "--matrix", matrix,
                     "--range", rng)
            assert zok.encode(rgb, layout="rgb", bpp=2, matrix=matrix,
                              range=rng) == out.read_bytes(), (matrix, rng)
    capacity = zok.minimum_capacity(width, height) + 999
    run_tool(tool, "encode", png, "-o", out, "--capacity", capacity, "--quality", 7, "--frame-dct")
    assert zok.encode(rgb, layout="rgb", capacity=capacity, quality=7,
                      frame_dct=True) == out.read_bytes()
    # An RGBA file: the tool drops alpha, the package reads BGRX; both give the same frame.
    rgba = np.concatenate([rgb, rgb[..., :1] // 2], axis=-1)
    Image.fromarray(rgba, "RGBA").save(png)
    run_tool(tool, "encode", png, "-o", out, "--bpp", "3")
    assert zok.encode(rgba, layout="rgba", bpp=3) == out.read_bytes()
    # Raw YUY2 and 10-bit input.
    for picture, suffix in [(as_yuy2(rgb), "yuy2"), (as_yuv10(rgb), "yuv10")]:
        raw = tmp_path / f"picture.{suffix}"
        raw.write_bytes(picture.astype("<u2" if suffix == "yuv10" else np.uint8).tobytes())
        run_tool(tool, "encode", raw, "--size", f"{width}x{height}", "-o", out, "--bpp", "3")
        assert zok.encode(picture, bpp=3) == out.read_bytes(), suffix
