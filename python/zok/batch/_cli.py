# SPDX-License-Identifier: BSD-2-Clause
"""The command line of zok.batch: argument parsing, the progress bar and the summary table."""

from __future__ import annotations

import argparse
import logging
import math
import sys
import time
from typing import List, Optional

from . import PROXY_SIZES, TUNINGS, ClusterError, Progress, Report, check, encode, proxies

WHERE = """\
where it runs:
  By default a Dask LocalCluster on this machine: one single-threaded worker process per
  core (--workers N for another count), on 127.0.0.1. --scheduler tcp://HOST:PORT, or the
  DASK_SCHEDULER_ADDRESS variable, runs the same work on a cluster started with Dask's
  dask-scheduler and dask-worker commands. The workers read and write the files themselves
  and only paths and small results go through the scheduler, so every worker and this
  command need the same file system at the same paths (paths are made absolute here), and
  every worker needs the zok package in its own Python. A scheduler without a worker is
  waited for --wait seconds (default 60).

exit status: 0 when every input succeeded (or was skipped as already done), 1 when any
failed or, for check, when any damage was found, 2 for a mistake on the command line."""

ENCODE = """\
Each input is a PNG file, a numbered PNG sequence given as a %d pattern (frame%04d.png,
numbered from 0 or 1), a Y4M 4:2:2 clip, or a folder whose PNG and Y4M files are each one
input. Each gives OUTDIR/NAME.zok, byte for byte what 'zok encode' writes for the same input
and rate, with NAME.zok.sha256 beside it: one SHA-256 per frame, which 'check' compares (and
NAME.zok.y4mtags as 'zok encode' writes it). The files are read by the zok command's own
readers: any 8- or 16-bit PNG (grey, palette, RGB, with or without alpha, which is dropped;
16 bits kept through the 10-bit layout), RGB taken as BT.709 from 720 lines up, BT.601 below,
full range. Long clips are encoded in
chunks of frames on several workers and joined in order.

Outputs appear under their final names only when complete. An output that is complete, made
with the same settings (its manifest records them) and newer than its input is skipped
(--force redoes it). A broken input is listed with its reason
and the rest of the batch still completes."""

PROXIES = """\
Decodes every frame of every .zok file or Matroska file (or folder of them) at the given
size: the PNG files 'zok decode' writes, OUTDIR/NAME/NAME-SIZE-000000.png ... (RGB in the
colours NAME.zok.y4mtags records, else BT.709 from 720 lines up, BT.601 below, full range),
or with --y4m one OUTDIR/NAME-SIZE.y4m per clip (4:2:2, 8 bits; frame rate and tags from
NAME.zok.y4mtags). Sizes: half (W/2 x H), quarter (W/2 x H/2), eighth (W/8 x H/8),
first-field and second-field (one field, W/2 x H/2; first_field and second_field are taken
too). Outputs newer than their input are skipped (--force redoes them)."""

CHECK = """\
Reads every frame of every .zok file (or folder of them) through the checked layer: the
magic, the format, the slice table, the length and a full decode. Where the file has the
manifest that 'encode' writes beside it (NAME.zok.sha256), each frame's SHA-256, offset and
length are compared with it, and frames missing from a cut file are listed. Every damaged,
truncated or changed frame is listed by file, frame and byte offset.

A flipped bit inside a slice usually still decodes to some picture, so only the manifest can
tell that such a frame changed: a file without a manifest is checked for structure and
decodability only."""


class Bar:
    """A one-line progress bar on standard error, redrawn at most ten times a second."""

    def __init__(self, what: str):
        self.what = what
        self.last = 0.0
        self.width = 0

    def __call__(self, p: Progress) -> None:
        now = time.perf_counter()
        if now - self.last < 0.1 and p.files_done < p.files_total:
            return
        self.last = now
        if p.frames_total:
            fraction = p.frames_done / p.frames_total
        else:
            fraction = p.files_done / p.files_total if p.files_total else 1.0
        filled = int(24 * fraction)
        rate = p.frames_done / p.elapsed if p.elapsed > 0 else 0.0
        mb = p.bytes_done / 1e6 / p.elapsed if p.elapsed > 0 else 0.0
        frames = (f"{p.frames_done}/{p.frames_total}" if p.frames_total else f"{p.frames_done}")
        text = (f"\r{self.what} [{'#' * filled}{'.' * (24 - filled)}] files {p.files_done}/"
                f"{p.files_total}, frames {frames}, {rate:.1f} frames/s, {mb:.1f} MB/s")
        sys.stderr.write(text + " " * max(0, self.width - len(text)))
        self.width = len(text)
        sys.stderr.flush()

    def finish(self) -> None:
        if self.width:
            sys.stderr.write("\r" + " " * self.width + "\r")
            sys.stderr.flush()


def _size(n: float) -> str:
    for unit in ("B", "kB", "MB", "GB"):
        if n < 1000 or unit == "GB":
            return f"{n:.0f} {unit}" if unit == "B" else f"{n:.1f} {unit}"
        n /= 1000
    return ""


def summary(report: Report) -> str:
    """The table printed at the end: one row per outcome and the total."""
    names = {"encode": "encoded", "proxies": "decoded", "check": "sound"}
    rows = [(names[report.command], "done"), ("skipped", "skipped"), ("damaged", "damaged"),
            ("failed", "failed")]
    lines = [f"{'':10}{'files':>8}{'frames':>10}{'bytes':>12}{'bits/px':>9}{'worker s':>10}"]
    for label, status in rows + [("total", None)]:
        t = report.totals(status)
        if status is not None and t["files"] == 0 and status not in ("done", "failed"):
            continue
        bpp = f"{t['bits_per_pixel']:.3f}" if t["bits_per_pixel"] else "-"
        frames = t["frames"]
        if report.command == "check" and status == "damaged":
            frames = t["damaged_frames"]  # the frames found damaged, not all those read
        lines.append(f"{label:10}{t['files']:>8}{frames:>10}{_size(t['bytes']):>12}"
                     f"{bpp:>9}{t['seconds']:>10.1f}")
    damaged = report.totals("damaged")
    if report.command == "check" and damaged["files"]:
        lines.append(f"{damaged['damaged_frames']} damaged, changed or missing frame"
                     f"{'s' if damaged['damaged_frames'] != 1 else ''} in "
                     f"{damaged['files']} file{'s' if damaged['files'] != 1 else ''} of "
                     f"{damaged['frames']} frames read")
    unlisted = [i for i in report.items if i.status in ("done", "damaged") and not i.manifest]
    if report.command == "check" and unlisted:
        lines.append(f"{len(unlisted)} file{'s' if len(unlisted) != 1 else ''} without a "
                     "manifest: structure and decoding checked, changed frames not detectable")
    frames = report.totals("done")["frames"]
    lines.append(f"{report.seconds:.1f} s on {report.workers} worker"
                 f"{'s' if report.workers != 1 else ''}"
                 + (f", {frames / report.seconds:.1f} frames/s" if report.seconds > 0 and frames
                    else ""))
    if report.lost_workers:
        lines.append(lost_note(report))
    return "\n".join(lines)


def lost_note(report: Report) -> str:
    n = len(report.lost_workers)
    return (f"{n} worker{'s' if n != 1 else ''} lost during the run "
            f"({', '.join(report.lost_workers)}): {'their' if n != 1 else 'its'} tasks ran "
            "again on the others")


def problems(report: Report) -> List[str]:
    out = []
    for item in report.items:
        if item.status == "failed":
            out.append(f"failed: {' '.join(item.reason.split())}")
        for frame, offset, what in item.problems:
            where = item.input
            if frame is not None:
                where += f": frame {frame}"
            if offset is not None:
                where += f" (at byte {offset})"
            out.append(f"{where}: {what}")
    return out


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="python3 -m zok.batch",
        description="Batch work with ZOK files on a Dask cluster: encode pictures, make proxies "
                    "of .zok files, check .zok files.",
        epilog=WHERE, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    def common(p, force=True):
        p.add_argument("--scheduler", metavar="tcp://HOST:PORT",
                       help="run on this Dask scheduler (default: DASK_SCHEDULER_ADDRESS, or a "
                            "LocalCluster of this machine)")
        p.add_argument("--workers", type=int, metavar="N",
                       help="worker processes of the LocalCluster (default: one per core)")
        p.add_argument("--wait", type=float, default=60.0, metavar="SECONDS",
                       help="how long to wait for a scheduler's first worker (default 60)")
        if force:
            p.add_argument("--force", action="store_true",
                           help="redo outputs that are complete and newer than their input")
            p.add_argument("--chunk-frames", type=int, metavar="N",
                           help="frames per task (default: up to 32, fewer for short clips)")
        p.add_argument("-q", "--quiet", action="store_true",
                       help="no progress bar and no summary; failures are still listed")

    e = commands.add_parser("encode", help="pictures into .zok files",
                            usage="%(prog)s INPUTS... -o OUTDIR [options]", description=ENCODE,
                            epilog=WHERE, formatter_class=argparse.RawDescriptionHelpFormatter)
    e.add_argument("inputs", nargs="+", metavar="INPUT",
                   help="a PNG, a %%d PNG sequence, a Y4M clip or a folder of PNG and Y4M files")
    e.add_argument("-o", "--output", required=True, metavar="OUTDIR")
    rate = e.add_mutually_exclusive_group()
    rate.add_argument("--bpp", type=float, metavar="BITS", help="bits per pixel (default 4)")
    rate.add_argument("-c", "--capacity", type=int, metavar="BYTES", help="bytes per frame")
    rate.add_argument("-b", "--bitrate", type=float, metavar="MBIT/S",
                      help="megabits per second, with the clip's frame rate or --fps")
    e.add_argument("-r", "--fps", metavar="RATE",
                   help="frame rate (25, 29.97 or 30000/1001) for --bitrate and the stream tags")
    e.add_argument("-Q", "--quality", type=int, default=4, metavar="4..19",
                   help="finest quantiser allowed, 4 the finest (default 4)")
    e.add_argument("--frame-dct", action="store_true", help="never code a macroblock with "
                                                            "field DCT")
    e.add_argument("--tune", choices=list(TUNINGS), default="default",
                   help="'quality': the tuned encode, more fidelity for the same bytes in up "
                        "to 1.7 times the time (default 'default')")
    common(e)

    p = commands.add_parser("proxies", help="reduced-size pictures of .zok files",
                            usage="%(prog)s INPUTS... -o OUTDIR --size SIZE [options]",
                            description=PROXIES, epilog=WHERE,
                            formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("inputs", nargs="+", metavar="INPUT", help="a .zok file or a folder of them")
    p.add_argument("-o", "--output", required=True, metavar="OUTDIR")
    p.add_argument("--size", required=True, choices=list(PROXY_SIZES),
                   type=lambda word: word.replace("_", "-"))
    p.add_argument("--y4m", action="store_true", help="one Y4M file per clip instead of PNGs")
    common(p)

    c = commands.add_parser("check", help="find damaged, cut or changed frames in .zok files",
                            usage="%(prog)s INPUTS... [options]", description=CHECK,
                            epilog=WHERE, formatter_class=argparse.RawDescriptionHelpFormatter)
    c.add_argument("inputs", nargs="+", metavar="INPUT", help="a .zok file or a folder of them")
    common(c, force=False)
    return parser


def _fps(text: Optional[str]):
    if text is None:
        return None
    from fractions import Fraction

    try:
        a, colon, b = text.partition("/")
        value = Fraction(int(a), int(b)) if colon else Fraction(text)
    except (ValueError, ZeroDivisionError):
        value = Fraction(0)
    if value <= 0:
        raise SystemExit(f"zok.batch: --fps takes a rate such as 30000/1001, 25 or 29.97, "
                         f"not '{text}'")
    value = value.limit_denominator(1000000)
    return (value.numerator, value.denominator)


def main(argv: Optional[List[str]] = None) -> int:
    try:
        return _main(argv)
    except KeyboardInterrupt:
        print("\nzok.batch: interrupted: the outputs finished so far are in place, nothing "
              "else is; run the same command again to do the rest", file=sys.stderr)
        return 130


def _main(argv: Optional[List[str]]) -> int:
    parser = _parser()
    args = parser.parse_args(argv)
    if args.workers is not None and args.workers < 1:
        parser.error("--workers takes a count of at least 1")
    if getattr(args, "chunk_frames", None) is not None and args.chunk_frames < 1:
        parser.error("--chunk-frames takes a count of at least 1")
    if not (math.isfinite(args.wait) and args.wait > 0):
        parser.error("--wait takes a number of seconds above 0")
    for name in ("bpp", "bitrate", "capacity"):
        value = getattr(args, name, None)
        if value is not None and not (math.isfinite(value) and value > 0):
            parser.error(f"--{name} takes a number above 0, not {value}")
    # Dask's start-up and shutdown chatter is not for the user of a batch command.
    for name in ("distributed", "tornado"):
        logging.getLogger(name).setLevel(logging.ERROR)
    show = not args.quiet and sys.stderr.isatty()
    bar = Bar(args.command) if show else None
    where = {"scheduler": args.scheduler, "workers": args.workers, "progress": bar,
             "wait": args.wait}
    try:
        if args.command == "encode":
            if not 4 <= args.quality <= 19:
                parser.error("--quality takes 4..19")
            report = encode(args.inputs, args.output, bpp=args.bpp, capacity=args.capacity,
                            bitrate=args.bitrate, fps=_fps(args.fps), quality=args.quality,
                            frame_dct=args.frame_dct, tune=args.tune, force=args.force,
                            chunk_frames=args.chunk_frames, **where)
        elif args.command == "proxies":
            report = proxies(args.inputs, args.output, size=args.size, y4m=args.y4m,
                             force=args.force, chunk_frames=args.chunk_frames, **where)
        else:
            report = check(args.inputs, **where)
    except (OSError, ValueError, ClusterError) as e:
        if bar:
            bar.finish()
        print(f"zok.batch: {e}", file=sys.stderr)
        return 1
    finally:
        if bar:
            bar.finish()
    for line in problems(report):
        print(f"zok.batch: {line}", file=sys.stderr)
    if report.lost_workers and args.quiet:
        print(f"zok.batch: {lost_note(report)}", file=sys.stderr)
    if not args.quiet:
        print(summary(report))
    return 0 if report.ok else 1
