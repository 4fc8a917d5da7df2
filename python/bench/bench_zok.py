#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause
"""Speed of the zok package against the C library, and of its batch calls on threads.

1. Decode overhead: a 1920x1080 frame decoded by zok.decode(..., out=arr) and by zok_decode
   called directly (through ctypes, whose own cost, measured on a query call, is taken off),
   alternately in one loop; the median time of each and the median of the per-pair ratios.
   The fixed cost of a call is measured on the smallest decode, and a control compares
   zok_decode with a second copy of the same library, to show the spread that the place of
   the code and of the stack alone make.
2. decode_many and encode_many on 1 and more threads: the median time of a batch and the
   speed-up over one thread.

Run from a checkout after the CMake build (it finds build/release), or give the package
with PYTHONPATH and the C library with ZOK_LIBRARY:

    /usr/bin/python3 python/bench/bench_zok.py [--seconds 2] [--frames 32] [--threads 1,2,4]
"""

import argparse
import ctypes
import os
import pathlib
import shutil
import statistics
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = ROOT / "build" / "release"
if "zok" not in sys.modules and (BUILD / "python" / "zok").is_dir():
    sys.path.insert(0, str(BUILD / "python"))

import numpy as np  # noqa: E402

import zok  # noqa: E402

SIZE_FLAGS = {"full": 0, "quarter": 0x00300000, "eighth": 0x00C00000}
LAYOUTS = {"yuy2": (0, 2, np.uint8), "bgr": (8, 3, np.uint8)}


class DecodeParam(ctypes.Structure):
    _fields_ = [("flags", ctypes.c_uint32), ("picture", ctypes.c_void_p),
                ("stride", ctypes.c_int32), ("bytes_per_pixel", ctypes.c_int32),
                ("pixel_layout", ctypes.c_size_t), ("frame", ctypes.c_void_p),
                ("byte_count", ctypes.c_int32), ("info_code", ctypes.c_int32),
                ("width", ctypes.c_int32), ("height", ctypes.c_int32),
                ("quality", ctypes.c_int32)]


def test_picture():
    """The kite photograph when the shared folder is there, else a detailed synthetic one."""
    path = ROOT.parent / "shared" / "testdata" / "kite-1920x1080.png"
    try:
        from PIL import Image

        with Image.open(path) as image:
            return np.ascontiguousarray(np.asarray(image.convert("RGB"))[..., ::-1]), path.name
    except (ImportError, OSError):
        y, x = np.mgrid[0:1080, 0:1920]
        rng = np.random.default_rng(1)
        base = np.stack([(x * y) % 256, (x * 3) % 256, (y * 5) % 256], -1)
        return (base + rng.integers(0, 60, base.shape)).clip(0, 255).astype(np.uint8), \
            "synthetic 1920x1080"


def alternate(first, second, seconds, at_least=20):
    """Times two calls taking turns (each goes first in every other pair): the median time of
    each in ms, the median of the per-pair ratios second / first, and the pairs timed."""
    clock = time.perf_counter_ns
    a_times, b_times, ratios = [], [], []
    end = time.perf_counter() + seconds
    while time.perf_counter() < end or len(a_times) < at_least:
        if len(a_times) % 2:
            a, b = first(), second()
        else:
            b = second()
            a = first()
        a_times.append(a)
        b_times.append(b)
        ratios.append(b / a)
    return statistics.median(a_times) / 1e6, statistics.median(b_times) / 1e6, \
        statistics.median(ratios), len(a_times)


def c_caller(lib, frame, size, layout, out):
    """A timed zok_decode of `frame` into `out` through ctypes, less ctypes' own cost (measured
    on a query call, which reads a few header bytes)."""
    number, channels, _ = LAYOUTS[layout]
    buf = np.frombuffer(frame, np.uint8)
    call = DecodeParam(SIZE_FLAGS[size], out.ctypes.data, out.strides[0], channels, number,
                       buf.ctypes.data)
    query = DecodeParam(0x40000000, 0, 0, 0, 0, buf.ctypes.data)
    decode, pointer, pointer_q = lib.zok_decode, ctypes.byref(call), ctypes.byref(query)
    clock = time.perf_counter_ns
    q = []
    for _ in range(2000):
        t0 = clock()
        decode(pointer_q)
        q.append(clock() - t0)
    cost = statistics.median(q)

    def run():
        t0 = clock()
        decode(pointer)
        return clock() - t0 - cost

    run.keep = (buf, call, query)
    return run


def python_caller(frame, size, layout, out):
    clock = time.perf_counter_ns

    def run():
        t0 = clock()
        zok.decode(frame, size=size, layout=layout, out=out)
        return clock() - t0

    return run


def decode_overhead(lib, frame, size, layout, seconds, control=None):
    """zok.decode(out=) against zok_decode; both decode into the same array, so that neither
    gains from where its picture lies. With `control` (a second copy of the C library) the C
    call is compared with the same code at other addresses instead: the spread that code and
    stack placement alone make."""
    out = np.empty(zok.decode(frame, size=size, layout=layout).shape, LAYOUTS[layout][2])
    expected = zok.decode(frame, size=size, layout=layout)
    c = c_caller(lib, frame, size, layout, out)
    other = c_caller(control, frame, size, layout, out) if control else \
        python_caller(frame, size, layout, out)
    c()
    assert np.array_equal(out, expected)
    result = alternate(c, other, seconds)
    assert np.array_equal(out, expected)
    return result


def batch_time(call, seconds, at_least=3):
    times = []
    end = time.perf_counter() + seconds
    while time.perf_counter() < end or len(times) < at_least:
        t0 = time.perf_counter()
        call()
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=float, default=2.0, help="time per measurement")
    parser.add_argument("--frames", type=int, default=32, help="frames per batch")
    parser.add_argument("--threads", default="1,2,4", help="thread counts of the batches")
    parser.add_argument("--bpp", type=float, default=3.0)
    parser.add_argument("--cpu", type=int, default=None,
                        help="run the one-frame comparison on this processor only")
    args = parser.parse_args()

    library = os.environ.get("ZOK_LIBRARY", str(BUILD / "libzok.so"))
    lib = ctypes.CDLL(library)
    lib.zok_decode.argtypes = [ctypes.POINTER(DecodeParam)]
    lib.zok_decode.restype = ctypes.c_int32

    picture, name = test_picture()
    frame = zok.encode(picture, bpp=args.bpp)
    print(f"zok {zok.__version__} from {pathlib.Path(zok.__file__).parent}, C library {library}")
    print(f"picture: {name}, {args.bpp} bits per pixel: {len(frame)} bytes")
    print()
    everywhere = os.sched_getaffinity(0) if hasattr(os, "sched_getaffinity") else None
    if args.cpu is not None:
        os.sched_setaffinity(0, {args.cpu})
    print("decode of one frame: zok.decode(out=) against zok_decode, alternately"
          + (f", on processor {args.cpu}" if args.cpu is not None else ""))
    print(f"{'size':8} {'layout':6} {'C ms':>7} {'Python ms':>9} {'overhead':>9} "
          f"{'paired':>7} {'pairs':>6}")
    for size in ("full", "quarter"):
        for layout in ("yuy2", "bgr"):
            c, py, paired, pairs = decode_overhead(lib, frame, size, layout, args.seconds)
            print(f"{size:8} {layout:6} {c:7.3f} {py:9.3f} {100 * (py / c - 1):+8.2f}% "
                  f"{100 * (paired - 1):+6.2f}% {pairs:6d}")
    # The fixed cost of a call: the smallest decode there is (a 20x15 thumbnail).
    tiny = zok.encode(np.zeros((120, 160, 3), np.uint8))
    c, py, paired, pairs = decode_overhead(lib, tiny, "eighth", "yuy2", args.seconds / 2)
    print(f"fixed cost of a call (160x120 at eighth size): {1000 * (py - c):.1f} us")
    # The control: the same C code loaded a second time, at other addresses.
    with tempfile.TemporaryDirectory() as folder:
        copy = os.path.join(folder, "libzok-copy.so")
        shutil.copyfile(os.path.realpath(library), copy)
        control = ctypes.CDLL(copy)
        control.zok_decode.argtypes = lib.zok_decode.argtypes
        print("control, zok_decode against a second copy of the C library:")
        for size in ("full", "quarter"):
            for layout in ("yuy2", "bgr"):
                c, c2, paired, pairs = decode_overhead(lib, frame, size, layout,
                                                       args.seconds / 2, control)
                print(f"{size:8} {layout:6} {c:7.3f} {c2:9.3f} {100 * (c2 / c - 1):+8.2f}% "
                      f"{100 * (paired - 1):+6.2f}% {pairs:6d}")
    if everywhere is not None:
        os.sched_setaffinity(0, everywhere)

    threads = [int(t) for t in args.threads.split(",")]
    frames = [frame] * args.frames
    pictures = [picture] * args.frames
    print(f"batches of {args.frames} frames of 1920x1080 ({os.cpu_count()} processors here; "
          f"without out= the new arrays' first writes fault their pages in)")
    print(f"{'call':24} {'threads':>7} {'batch ms':>9} {'ms/frame':>9} {'speed-up':>9}")
    batch = np.empty((args.frames,) + zok.decode(frame).shape, np.uint8)
    batch_yuy2 = np.empty((args.frames,) + zok.decode(frame, layout="yuy2").shape, np.uint8)
    for label, run in [
        ("decode_many yuy2", lambda t: zok.decode_many(frames, threads=t, layout="yuy2")),
        ("decode_many bgr", lambda t: zok.decode_many(frames, threads=t)),
        ("decode_many yuy2 out=", lambda t: zok.decode_many(frames, threads=t, layout="yuy2",
                                                            out=batch_yuy2)),
        ("decode_many bgr out=", lambda t: zok.decode_many(frames, threads=t, out=batch)),
        ("encode_many bgr", lambda t: zok.encode_many(pictures, threads=t, bpp=args.bpp)),
    ]:
        one = None
        for t in threads:
            seconds = batch_time(lambda: run(t), args.seconds)
            one = one or seconds * (t if t == 1 else float("nan"))
            base = one if threads[0] == 1 else float("nan")
            print(f"{label:24} {t:7d} {1000 * seconds:9.1f} {1000 * seconds / args.frames:9.3f} "
                  f"{base / seconds:8.2f}x")


if __name__ == "__main__":
    main()
