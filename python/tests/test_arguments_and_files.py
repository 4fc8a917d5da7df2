# SPDX-License-Identifier: BSD-2-Clause
"""Arguments read with messages that name them, frame indexes, overlapping out= arrays, PIL
images in their own channel order, zok.write keeping the umask, modes and links, and zok.open
on Matroska files as the zok command reads them."""

import os
import stat
import subprocess

import numpy as np
import pytest

import zok


@pytest.fixture(scope="module")
def rgb():
    rng = np.random.default_rng(3)
    return rng.integers(0, 256, (240, 320, 3), dtype=np.uint8)


@pytest.mark.parametrize("keywords, error, message", [
    ({"capacity": 2 ** 64}, ValueError, "capacity must be a byte count no larger than"),
    ({"capacity": 3.5}, ValueError, "capacity must be a whole number, not 3.5"),
    ({"capacity": float("inf")}, ValueError, "capacity must be a whole number"),
    ({"capacity": "9000"}, TypeError, "capacity must be a whole number, not str"),
    ({"bpp": float("nan")}, ValueError, "bpp must be a positive number"),
    ({"bpp": float("inf")}, ValueError, "bpp must be a positive number"),
    ({"bpp": -1}, ValueError, "bpp must be a positive number"),
    ({"bpp": "3"}, TypeError, "bpp must be a number, not str"),
    ({"matrix": "709"}, TypeError, "matrix must be the number 601 or 709 (or None), not the "
                                   "string '709'"),
    ({"matrix": 2020}, ValueError, "matrix must be 601, 709 or None, not 2020"),
    ({"quality": 4.0}, TypeError, "quality must be an int, not the float 4.0"),
    ({"quality": 2 ** 70}, ValueError, "quality must be 4..19"),
    ({"layout": 3}, TypeError, "layout must be a string such as 'bgr', not int"),
    ({"range": None}, TypeError, "range must be a string such as 'full'"),
])
def test_bad_encode_arguments_are_named(rgb, keywords, error, message):
    with pytest.raises(error) as caught:
        zok.encode(rgb, **keywords)
    assert message in str(caught.value)
    with pytest.raises(error):
        zok.encode_many([rgb], **keywords)


def test_an_integral_float_capacity_and_many_threads_are_taken(rgb):
    capacity = 320 * 240 * 3 / 8  # 28800.0, a float as w * h * bpp / 8 gives it
    assert zok.encode(rgb, capacity=capacity) == zok.encode(rgb, capacity=28800)
    assert zok.encode(rgb, capacity=np.int64(28800)) == zok.encode(rgb, capacity=28800)
    frames = zok.encode_many([rgb, rgb], threads=2 ** 40, bpp=3)
    assert frames == [zok.encode(rgb, bpp=3)] * 2
    assert len(zok.decode_many(frames, threads=2 ** 40)) == 2
    with pytest.raises(ValueError, match="threads must be at least 1"):
        zok.decode_many(frames, threads=2 ** 70)
    with pytest.raises(TypeError, match="threads must be an int"):
        zok.encode_many([rgb], threads=2.0)


def test_both_spellings_of_the_field_sizes(rgb):
    frame = zok.encode(rgb, bpp=3)
    for size in ("first", "second"):
        assert np.array_equal(zok.decode(frame, size=f"{size}_field"),
                              zok.decode(frame, size=f"{size}-field"))


def test_decode_many_refuses_overlapping_out_arrays(rgb):
    frames = [zok.encode(rgb, bpp=3), zok.encode(rgb[::-1].copy(), bpp=3)]
    shared = np.zeros((120, 160, 3), np.uint8)
    with pytest.raises(ValueError, match="out= arrays of frames 0 and 1 overlap"):
        zok.decode_many(frames, size="quarter", out=[shared, shared])
    assert not shared.any()  # refused before anything was decoded
    block = np.zeros((2, 120, 161, 3), np.uint8)
    with pytest.raises(ValueError, match="frames 0 and 1 overlap"):  # one column shared
        zok.decode_many(frames, size="quarter", out=[block[0, :, :160], block[0, :, 1:]])
    # The two fields of one picture interleave without sharing a byte: that is allowed.
    whole = np.zeros((240, 160, 3), np.uint8)
    zok.decode_many(frames, size="quarter", out=[whole[0::2], whole[1::2]])
    assert np.array_equal(whole[0::2], zok.decode(frames[0], size="quarter"))
    assert np.array_equal(whole[1::2], zok.decode(frames[1], size="quarter"))


def test_pil_images_are_read_in_their_own_channel_order(rgb):
    Image = pytest.importorskip("PIL.Image")
    image = Image.fromarray(rgb)
    want = zok.encode(rgb, layout="rgb", bpp=3)
    assert zok.encode(image, bpp=3) == want
    assert zok.encode(image.convert("RGBA"), bpp=3) == want
    assert zok.encode_many([image], bpp=3) == [want]
    grey = image.convert("L")
    assert zok.encode(grey, bpp=3) == zok.encode(np.asarray(grey.convert("RGB")), layout="rgb",
                                                 bpp=3)
    # An explicit layout still reads the pixels as that layout says.
    assert zok.encode(image, layout="bgr", bpp=3) == zok.encode(rgb, bpp=3)


def test_frame_indexes(tmp_path, small_frame):
    path = tmp_path / "clip.zok"
    zok.write(path, [small_frame] * 3)
    with zok.open(path) as clip:
        assert clip[-1] == clip[2] == small_frame and clip.offset(-1) == 2 * len(small_frame)
        assert clip[np.int64(1)] == small_frame
        for index in ("a", 1.5, None, True):
            with pytest.raises(TypeError, match="frame indexes are integers or slices"):
                clip[index]
        for index in (3, -4, 99):
            for call in (clip.__getitem__, clip.offset):
                with pytest.raises(IndexError, match=rf"no frame {index}: the file holds 3 "
                                                     r"frames \(0..2\)"):
                    call(index)


def test_write_keeps_the_umask_the_mode_and_links(tmp_path, small_frame, monkeypatch):
    umask = os.umask(0o027)
    try:
        # The umask is never changed, so files that other threads create meanwhile keep it.
        calls = []
        real = os.umask
        monkeypatch.setattr(os, "umask", lambda mask: calls.append(mask) or real(mask))
        new = tmp_path / "new.zok"
        zok.write(new, [small_frame])
        assert calls == []
        assert stat.S_IMODE(new.stat().st_mode) == 0o640
        # An existing file keeps its mode (one the umask would not give).
        old = tmp_path / "old.zok"
        old.write_bytes(b"old")
        os.chmod(old, 0o604)
        zok.write(old, [small_frame])
        assert stat.S_IMODE(old.stat().st_mode) == 0o604 and old.read_bytes() == small_frame
        # A symbolic link stays a link and its target gets the frames.
        link = tmp_path / "link.zok"
        link.symlink_to("old.zok")
        zok.write(link, [small_frame, small_frame])
        assert link.is_symlink() and os.readlink(link) == "old.zok"
        assert old.read_bytes() == small_frame * 2
        assert sorted(os.listdir(tmp_path)) == ["link.zok", "new.zok", "old.zok"]
    finally:
        os.umask(umask)


def test_open_reads_matroska_as_the_tool_does(tmp_path, small_frame, tool):
    frames = [zok.encode(np.full((240, 320, 3), 40 * i, np.uint8), bpp=3) for i in range(4)]
    raw = tmp_path / "clip.zok"
    zok.write(raw, frames)
    mkv = tmp_path / "clip.mkv"
    subprocess.run([tool, "remux", str(raw), "-o", str(mkv), "--fps", "25", "-q"], check=True)
    with zok.open(mkv) as clip:
        assert clip.container == "Matroska" and len(clip) == 4
        assert list(clip) == frames and clip[1:3] == frames[1:3]
        assert clip.description["rate"] == (25, 1)
        data = mkv.read_bytes()
        assert all(data[clip.offset(i):clip.offset(i) + len(f)] == f
                   for i, f in enumerate(frames))
        last = clip.offset(3)
    with zok.open(raw) as clip:
        assert clip.container == "raw ZOK stream"
    # A changed byte in a cluster: its CRC-32 no longer matches, and the tool says so too.
    data = bytearray(mkv.read_bytes())
    data[last + 100] ^= 0x40
    mkv.write_bytes(bytes(data))
    with pytest.raises(zok.ZokError) as caught:
        zok.open(mkv)
    said = subprocess.run([tool, "decode", str(mkv), "-o", str(tmp_path / "x.y4m"), "-q"],
                          capture_output=True, text=True)
    assert said.returncode != 0 and "CRC" in str(caught.value)
    assert str(caught.value) in said.stderr
