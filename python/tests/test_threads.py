# SPDX-License-Identifier: BSD-2-Clause
"""Many calls at once: Python threads sharing the package, and the C++ threads of
encode_many / decode_many, give what one call at a time gives, in input order."""

import concurrent.futures
import threading
import time

import numpy as np
import pytest

import zok


@pytest.fixture(scope="module")
def pictures():
    rng = np.random.default_rng(99)
    out = []
    for i, (width, height) in enumerate([(720, 480), (352, 288), (640, 480), (720, 486),
                                         (160, 120), (1280, 720)]):
        y, x = np.mgrid[0:height, 0:width]
        base = np.stack([(x + 7 * i) % 256, (y * 3) % 256, (x ^ y) % 256], -1)
        out.append((base + rng.integers(0, 30, base.shape)).clip(0, 255).astype(np.uint8))
    return out


def test_python_threads_at_once_give_the_serial_results(pictures):
    frames = [zok.encode(p, bpp=2 + i % 3) for i, p in enumerate(pictures)]
    expected = {(i, size): zok.decode(f, size=size)
                for i, f in enumerate(frames) for size in ("full", "quarter", "eighth")}
    barrier = threading.Barrier(8)

    def work(t):
        barrier.wait()
        for round_ in range(6):
            i = (t + round_) % len(frames)
            size = ("full", "quarter", "eighth")[(t + round_) % 3]
            assert np.array_equal(zok.decode(frames[i], size=size), expected[i, size])
            assert zok.encode(pictures[i], bpp=2 + i % 3) == frames[i]
            out = np.empty_like(expected[i, "full"])
            zok.decode(frames[i], out=out)
            assert np.array_equal(out, expected[i, "full"])
        return t

    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        assert sorted(pool.map(work, range(8))) == list(range(8))


@pytest.mark.parametrize("threads", [1, 3, None])
def test_many_at_once_keep_input_order(pictures, threads):
    inputs = pictures * 2
    frames = zok.encode_many(inputs, threads=threads, bpp=3, layout="rgb")
    assert frames == [zok.encode(p, bpp=3, layout="rgb") for p in inputs]
    decoded = zok.decode_many(iter(frames), threads=threads, size="half", layout="yuy2")
    for frame, picture in zip(frames, decoded):
        assert np.array_equal(picture, zok.decode(frame, size="half", layout="yuy2"))
    assert zok.decode_many([], threads=threads) == [] and zok.encode_many([]) == []


def test_many_at_once_name_the_failing_item(pictures):
    frames = zok.encode_many(pictures[:3])
    with pytest.raises(zok.ZokError, match="frame 2: not a ZOK frame"):
        zok.decode_many([frames[0], frames[1], b"GIF89a" + frames[2][6:]])
    with pytest.raises(ValueError, match="picture 1: "):
        zok.encode_many([pictures[0], np.zeros((10, 10, 3), np.uint8)])
    with pytest.raises(TypeError, match="picture 1: layout"):
        zok.encode_many([pictures[0], pictures[1].astype(np.uint16)], layout="bgr")


def test_decode_many_into_given_arrays(pictures):
    frames = zok.encode_many([pictures[0], pictures[0][::-1]], bpp=2)
    batch = np.zeros((2, 240, 360, 3), np.uint8)
    result = zok.decode_many(frames, threads=2, size="quarter", out=batch)
    for i, frame in enumerate(frames):
        assert np.array_equal(batch[i], zok.decode(frame, size="quarter"))
        assert result[i].base is batch
    with pytest.raises(ValueError, match=r"out= holds 1 arrays for 2 frames"):
        zok.decode_many(frames, size="quarter", out=[batch[0]])
    with pytest.raises(ValueError, match=r"out= holds 3 arrays for 2 frames"):
        zok.decode_many(frames, size="quarter", out=list(batch) + [batch[0]])
    with pytest.raises(ValueError, match=r"frame 1: out= must be a uint8 array of shape "
                                         r"\(240, 360, 3\), not shape \(480, 720, 3\)"):
        zok.decode_many(frames, size="quarter", out=[batch[0], np.zeros((480, 720, 3), np.uint8)])


def test_the_gil_is_released_while_the_codec_runs(pictures):
    """A Python thread keeps running during a long call: the largest pause between its steps
    stays far below the call's length (with the GIL held it would be the whole call)."""
    picture = pictures[-1]  # 1280x720
    frame = zok.encode(picture, bpp=4)
    stamps = []
    running = threading.Event()
    done = threading.Event()

    def ticker():
        running.set()
        while not done.is_set():
            stamps.append(time.perf_counter())
            time.sleep(0.0005)

    for call in (lambda: zok.decode_many([frame] * 60, threads=1),
                 lambda: zok.encode_many([picture] * 25, threads=1)):
        stamps.clear()
        done.clear()
        thread = threading.Thread(target=ticker)
        thread.start()
        running.wait()
        start = time.perf_counter()
        call()
        length = time.perf_counter() - start
        done.set()
        thread.join()
        inside = [t for t in stamps if start <= t <= start + length]
        gaps = np.diff([start] + inside + [start + length])
        assert length > 0.05 and gaps.max() < length / 3, (length, gaps.max())
