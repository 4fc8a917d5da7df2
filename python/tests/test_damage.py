# SPDX-License-Identifier: BSD-2-Clause
"""Damaged, truncated and foreign frames: ZokError with the checked layer's reason, or a
picture; never a crash, never a byte written outside the caller's array. Frame files cut short
or holding something else say where."""

import numpy as np
import pytest

import zok


@pytest.fixture(scope="module")
def frames():
    rng = np.random.default_rng(21)
    out = []
    for width, height in [(160, 120), (176, 144), (320, 240)]:
        picture = rng.integers(0, 256, (height, width, 2), dtype=np.uint8)
        picture[..., 0] = np.linspace(0, 255, width, dtype=np.uint8)
        out.append(zok.encode(picture, bpp=3))
    return out


def table_entry(frame, s, value):
    out = bytearray(frame)
    out[4 + 3 * s:7 + 3 * s] = value.to_bytes(3, "big")
    return bytes(out)


REASONS = [
    (lambda f: f[:3], "frame shorter than its header and slice table"),
    (lambda f: f[:30], "frame shorter than its header and slice table"),
    (lambda f: b"ZOQ" + f[3:], 'not a ZOK frame \\(no "ZOK" magic\\)'),
    (lambda f: f[:3] + b"\x00" + f[4:], "unknown format id"),
    (lambda f: f[:3] + b"\x16" + f[4:], "unknown format id"),
    (lambda f: table_entry(f, 0, 30), "malformed slice table"),
    (lambda f: table_entry(f, 3, 3), "malformed slice table"),
    (lambda f: table_entry(f, 4, 1001), "malformed slice table"),
    (lambda f: f[:-2], "frame truncated: shorter than its slice table says"),
    (lambda f: table_entry(f, 8, len(f) + 2), "frame truncated"),
]


@pytest.mark.parametrize("damage,reason", REASONS)
def test_each_damage_gives_its_reason(frames, damage, reason):
    bad = damage(frames[0])
    for call in (zok.info, zok.decode, lambda b: zok.decode(b, size="eighth")):
        with pytest.raises(zok.ZokError, match=reason):
            call(bad)
    with pytest.raises(zok.ZokError, match="frame 1: " + reason):
        zok.decode_many([frames[0], bad])
    assert issubclass(zok.ZokError, ValueError)


def test_a_longer_buffer_decodes_its_frame(frames):
    frame = frames[1]
    assert np.array_equal(zok.decode(frame + b"\x00" * 100), zok.decode(frame))
    assert zok.info(bytearray(frame) + b"junk").byte_count == len(frame)


def damaged(rng, frame):
    data = bytearray(frame)
    kind = rng.integers(0, 5)
    if kind == 0:  # flip bytes anywhere, the header included
        for i in rng.integers(0, len(data), rng.integers(1, 20)):
            data[i] ^= int(rng.integers(1, 256))
    elif kind == 1:  # overwrite slice data with noise
        start = int(rng.integers(32, len(data)))
        data[start:] = rng.integers(0, 256, len(data) - start, dtype=np.uint8).tobytes()
    elif kind == 2:  # cut
        del data[int(rng.integers(0, len(data))):]
    elif kind == 3:  # a slice table of random, even, non-decreasing entries within the frame
        slices = 8  # all three formats here have 8 slices
        entries = np.sort(rng.integers(16, len(data) // 2, slices + 1)) * 2
        entries[0] = 3 * slices + 8
        for s, e in enumerate(entries):
            data[4 + 3 * s:7 + 3 * s] = int(e).to_bytes(3, "big")
    else:  # zeroes or ones over a stretch
        start = int(rng.integers(0, len(data)))
        data[start:start + int(rng.integers(1, 400))] = b"\xff" * 400 if rng.integers(2) \
            else bytes(400)
    return bytes(data)


def test_thousands_of_damaged_frames_never_crash_or_write_outside(frames):
    rng = np.random.default_rng(1234)
    sizes = ["full", "half", "quarter", "first_field", "second_field", "eighth"]
    layouts = ["bgr", "bgrx", "rgb", "rgba", "yuy2", "yuv10"]
    pictures = refused = 0
    for i in range(4000):
        frame = damaged(rng, frames[i % len(frames)])
        size, layout = sizes[i % 6], layouts[(i // 6) % 6]
        try:
            facts = zok.info(frame)
        except zok.ZokError:
            with pytest.raises(zok.ZokError):
                zok.decode(frame, size=size, layout=layout)
            refused += 1
            continue
        picture = zok.decode(frame, size=size, layout=layout)
        assert picture.shape[:2] == zok.decode(frame, size=size, layout="yuy2").shape[:2]
        # Into a view of a canvas: the bytes around it stay as they were.
        h, w, c = picture.shape
        canvas = np.full((h + 4, w + 6, c), 0x5A, picture.dtype)
        view = canvas[2:2 + h, 3:3 + w]
        zok.decode(frame, size=size, layout=layout, out=view)
        assert np.array_equal(view, picture)
        view[...] = 0x5A
        assert (canvas == 0x5A).all(), "a byte outside out= was written"
        assert facts.byte_count <= len(frame)
        pictures += 1
    assert pictures > 500 and refused > 500  # both outcomes are exercised


def test_frame_files_that_are_cut_or_foreign_say_where(tmp_path, frames):
    good = b"".join(frames)
    cases = [
        (good + frames[0][:2], r"frame 3 \(at byte %d\) is cut short: 2 bytes" % len(good)),
        (good + frames[0][:20], r"frame 3 \(at byte %d\) is cut short inside its header: 20 of 32"
         % len(good)),
        (good + frames[0][:-4], r"frame 3 \(at byte %d\) is cut short: %d of %d bytes"
         % (len(good), len(frames[0]) - 4, len(frames[0]))),
        (frames[0] + b"RIFF" + bytes(40), r"frame 1 \(at byte %d\): not a ZOK frame" % len(frames[0])),
        (frames[0] + b"ZOK\x63" + bytes(40), "frame 1 .*: unknown format id 99"),
        (table_entry(frames[0], 2, 1), r"frame 0 \(at byte 0\): malformed slice table"),
    ]
    path = tmp_path / "clip.zok"
    for data, message in cases:
        path.write_bytes(data)
        with pytest.raises(zok.ZokError, match=message):
            zok.open(path)
    path.write_bytes(b"")
    with zok.open(path) as empty:
        assert len(empty) == 0 and list(empty) == []


def test_write_refuses_a_bad_frame_and_leaves_the_old_file(tmp_path, frames):
    path = tmp_path / "clip.zok"
    path.write_bytes(b"old contents")

    def stream():
        yield frames[0]
        yield frames[1][:-2]

    with pytest.raises(zok.ZokError, match="frame 1: frame truncated"):
        zok.write(path, stream())
    assert path.read_bytes() == b"old contents"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["clip.zok"]
    # A buffer longer than its frame: only the frame is written.
    assert zok.write(path, [frames[2] + b"tail", bytearray(frames[0])]) == 2
    assert path.read_bytes() == frames[2] + frames[0]
