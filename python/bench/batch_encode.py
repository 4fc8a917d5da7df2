#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause
"""Throughput of `zok.batch encode` at several worker counts.

Makes FRAMES 1920x1080 PNG frames (the shared photographs cropped or padded to 1920x1080, each
frame shifted so that no two are alike; a synthetic picture when the photographs are absent)
as a %d sequence or as separate files, then encodes them on a LocalCluster of 1, 2, 4 and 8
single-threaded worker processes and prints frames per second and the share of linear scaling
(throughput at N workers / (N x throughput at 1 worker)). The clusters are started before the
clock runs and each worker has imported the package, so the figures are those of the batch,
not of Dask's start-up. The counts take turns for REPEATS rounds and each count's best run
counts.

    PYTHONPATH=build/release/python /usr/bin/python3 python/bench/batch_encode.py \\
        --frames 240 --workers 1,2,4,8
"""

import argparse
import contextlib
import os
import pathlib
import shutil
import sys
import tempfile
import time

import numpy as np


def photographs(folder):
    from PIL import Image

    pictures = []
    for path in sorted(pathlib.Path(folder).glob("*.png")):
        with Image.open(path) as image:
            pictures.append(np.asarray(image.convert("RGB")))
    return pictures


def frame(source, index):
    """1920x1080 from a photograph: tiled to cover, then a window moved by the frame index."""
    h, w = source.shape[:2]
    reps = (-(-(1080 + 64) // h), -(-(1920 + 64) // w), 1)
    big = np.tile(source, reps)
    dy, dx = (index * 7) % 64, (index * 11) % 64
    return np.ascontiguousarray(big[dy:dy + 1080, dx:dx + 1920])


def synthetic(index):
    y, x = np.mgrid[0:1080, 0:1920]
    rng = np.random.default_rng(index)
    rgb = np.stack([(x + index * 5) % 256, y * 255 // 1080, (x * y // 97) % 256], 2)
    return np.clip(rgb + rng.integers(-12, 13, rgb.shape), 0, 255).astype(np.uint8)


def make_frames(folder, count, testdata, separate):
    from PIL import Image

    sources = photographs(testdata) if os.path.isdir(testdata) else []
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        picture = frame(sources[i % len(sources)], i) if sources else synthetic(i)
        name = f"frame{i:05d}.png" if separate else f"seq_{i:05d}.png"
        Image.fromarray(picture).save(os.path.join(folder, name), compress_level=3)
    return [folder] if separate else [os.path.join(folder, "seq_%05d.png")]


def plain_work(files):
    """The per-frame work of a chunk (read the PNG, encode, SHA-256) without Dask or files
    written: the machine's own ceiling for the scaling."""
    import hashlib

    import zok
    from zok.batch import _files

    started = time.perf_counter()
    for path in files:
        hashlib.sha256(zok.encode(_files.read_png(path), bpp=3, layout="rgb")).digest()
    return time.perf_counter() - started


def plain_scaling(files, counts, repeats):
    """Seconds per frame on one process, and for N processes working at once."""
    import multiprocessing

    pools = {n: multiprocessing.get_context("spawn").Pool(n) for n in counts}
    try:
        share = 16
        for n, pool in pools.items():
            pool.map(plain_work, [files[:2]] * n)
        best = {}
        for _ in range(repeats):
            for n, pool in pools.items():
                times = pool.map(plain_work, [files[i * share:(i + 1) * share] for i in range(n)])
                per_frame = sum(times) / (share * n)
                best[n] = min(best.get(n, per_frame), per_frame)
        return best
    finally:
        for pool in pools.values():
            pool.terminate()


def main():
    root = pathlib.Path(__file__).resolve().parents[2]
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--frames", type=int, default=240)
    parser.add_argument("--workers", default="1,2,4,8")
    parser.add_argument("--bpp", type=float, default=3)
    parser.add_argument("--repeats", type=int, default=2)
    parser.add_argument("--separate", action="store_true",
                        help="one PNG file (one .zok) per frame instead of one sequence")
    parser.add_argument("--chunk-frames", type=int, help="frames per task (default: zok.batch's)")
    parser.add_argument("--plain", action="store_true",
                        help="also the same per-frame work in N plain processes, without Dask")
    parser.add_argument("--testdata", default=str(root.parent / "shared" / "testdata"))
    parser.add_argument("--keep", metavar="FOLDER", help="make the frames here and keep them")
    args = parser.parse_args()

    import distributed
    from zok import batch

    work = args.keep or tempfile.mkdtemp(prefix="zok-batch-bench-")
    try:
        frames_dir = os.path.join(work, "frames")
        started = time.perf_counter()
        if os.path.isdir(frames_dir) and len(os.listdir(frames_dir)) >= args.frames:
            inputs = ([frames_dir] if args.separate
                      else [os.path.join(frames_dir, "seq_%05d.png")])
        else:
            inputs = make_frames(frames_dir, args.frames, args.testdata, args.separate)
            print(f"made {args.frames} 1920x1080 PNG frames in {time.perf_counter() - started:.1f} s",
                  file=sys.stderr)
        counts = [int(w) for w in args.workers.split(",")]
        print(f"zok.batch encode: {args.frames} 1920x1080 PNG frames "
              f"({'separate files' if args.separate else 'one sequence'}), --bpp {args.bpp}, "
              f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f}")
        print(f"{'workers':>7} {'seconds':>8} {'frames/s':>9} {'MB/s out':>9} {'of linear':>9}")
        # One cluster per count, all started first; the counts then take turns, round after
        # round, so that a change in the machine's load falls on all of them alike.
        with contextlib.ExitStack() as stack:
            clients = {}
            for n in counts:
                cluster = stack.enter_context(distributed.LocalCluster(
                    n_workers=n, threads_per_worker=1, processes=True, host="127.0.0.1",
                    dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0"))
                client = stack.enter_context(distributed.Client(cluster))
                client.wait_for_workers(n)
                client.run(lambda: __import__("zok.batch._work") and None)
                clients[n] = client
            best = {}
            for _ in range(args.repeats):
                for n in counts:
                    out = os.path.join(work, "out")
                    shutil.rmtree(out, ignore_errors=True)
                    report = batch.encode(inputs, out, bpp=args.bpp, force=True,
                                          client=clients[n], chunk_frames=args.chunk_frames)
                    if not report.ok:
                        sys.exit(f"encode failed: {[i.reason for i in report.failures]}")
                    if n not in best or report.seconds < best[n].seconds:
                        best[n] = report
        base = None
        for n in counts:
            t = best[n].totals("done")
            rate = t["frames"] / best[n].seconds
            base = base or rate / n
            print(f"{n:>7} {best[n].seconds:>8.2f} {rate:>9.1f} "
                  f"{t['bytes'] / 1e6 / best[n].seconds:>9.1f} {rate / (base * n) * 100:>8.0f}%")
        if args.plain:
            files = sorted(os.path.join(frames_dir, f) for f in os.listdir(frames_dir))
            plain = plain_scaling(files, counts, args.repeats)
            print("\nthe same work (PNG read, encode, SHA-256) in plain processes, no Dask, no "
                  "files written")
            print(f"{'processes':>9} {'ms/frame':>9} {'of linear':>9}")
            for n in counts:
                print(f"{n:>9} {plain[n] * 1000:>9.1f} {plain[counts[0]] / plain[n] * 100:>8.0f}%")
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
