# SPDX-License-Identifier: BSD-2-Clause
"""What the workers run. Every task gets file paths and a few numbers, reads and writes the
files itself and returns a small result (lengths, digests, counts), so that only those travel
through the scheduler. Each task can run again after a worker is lost: parts are written under
temporary names and renamed, and the join recognises a join that had already finished.

A broken input is not an exception on the worker (which would log it, arguments and all): a
task returns {"failed": reason}, and a join hands on the first failure of its chunks."""

from __future__ import annotations

import functools
import hashlib
import mmap
import os
import socket
import time
from typing import List

import numpy as np

import zok

from . import _files
from ._files import InputError


def _where() -> str:
    """This worker, for messages about what it cannot see."""
    try:
        import distributed

        return f"worker {distributed.get_worker().address}"
    except Exception:
        return f"a worker on {socket.gethostname()}"


def _reported(task):
    """Runs a task; a broken input, or a path this worker cannot reach, comes back as
    {"failed": reason} naming the path."""

    @functools.wraps(task)
    def run(job: dict, *args):
        try:
            return task(job, *args)
        except InputError as e:
            return {"failed": str(e)}
        except (zok.ZokError, zok.FileError) as e:
            return {"failed": str(e)}
        except OSError as e:
            facts = job if isinstance(job, dict) else {"path": job}
            name = e.filename or facts.get("output") or facts.get("path") or ""
            folder = os.path.dirname(name) if name else ""
            if folder and not os.path.isdir(folder):
                return {"failed": f"{folder}: no such folder on {_where()}: every worker "
                                  "needs the same files at the same paths"}
            return {"failed": f"{name}: {e.strerror or e} (on {_where()})"}
    return run


def _failure(chunks):
    return next((c for c in chunks if "failed" in c), None)


def _picture(job: dict, frame: int, y4m) -> np.ndarray:
    """Frame `frame` of an encode chunk's input, in the array the binding encodes. A chunk's
    job holds only its own frames' files or offsets, from frame job["first"] on."""
    at = frame - job["first"]
    if job["kind"] == "png":
        path = job["files"][at]
        picture = _files.read_picture(path, job["matrix"], job["range"])
        deep = picture.dtype != np.uint8
        if deep != job["deep"]:
            raise InputError(f"{path}: a picture of another kind than the first "
                             f"({'deep RGB' if job['deep'] else '8-bit RGB'})")
        if picture.shape[1] != job["width"] or picture.shape[0] != job["height"]:
            raise InputError(f"{path}: {picture.shape[1]}x{picture.shape[0]} differs from the "
                             f"first picture's {job['width']}x{job['height']}")
        return picture
    return y4m.read(job["offsets"][at], frame)


@_reported
def encode_chunk(job: dict, first: int, count: int) -> dict:
    """Encodes frames first .. first + count - 1 of a job into a part file beside its output."""
    started = time.perf_counter()
    settings = job["settings"]
    # 8-bit PNG as RGB; 16-bit PNG (converted by the reader) and Y4M as 4:2:2.
    layout = "rgb" if job["kind"] == "png" and not job["deep"] else None
    y4m = _files.Y4MFrames(job["path"]) if job["kind"] == "y4m" else None
    frames = []
    for i in range(first, first + count):
        picture = _picture(job, i, y4m)
        try:
            frames.append(zok.encode(picture, capacity=job["capacity"], quality=settings["quality"],
                                     layout=layout, frame_dct=settings["frame_dct"],
                                     tune=settings["tune"]))
        except (zok.ZokError, ValueError, TypeError) as e:
            source = job["files"][i - first] if job["kind"] == "png" else job["path"]
            raise InputError(f"{source}: frame {i}: cannot encode: {e}") from None
    part = _files.temp_name(job["output"], f"{job['run']}.part{first:08d}")
    _files.write_atomic(part, b"".join(frames), job["run"], sync=False)
    return {"part": part, "lengths": [len(f) for f in frames],
            "digests": [hashlib.sha256(f).hexdigest() for f in frames],
            "seconds": time.perf_counter() - started}


@_reported
def join_encode(job: dict, *chunks: dict) -> dict:
    """Writes the manifest, then the .zok file from the parts in order (each under a temporary
    name, renamed when complete), and the stream tags (as `zok encode` writes them)."""
    started = time.perf_counter()
    failed = _failure(chunks)
    if failed:
        _remove_parts(chunks)
        return failed
    output = job["output"]
    lengths = [n for c in chunks for n in c["lengths"]]
    digests = [d for c in chunks for d in c["digests"]]
    manifest = _files.manifest_text(lengths, digests, job.get("made_with", ""))
    parts = [c["part"] for c in chunks]
    total = sum(lengths)
    if all(os.path.exists(p) for p in parts):
        _files.write_atomic(_files.manifest_path(output), manifest.encode(), job["run"])
        written = _files.join_atomic(output, parts, job["run"])
        if written != total:
            raise InputError(f"{output}: the parts held {written} bytes, not {total}")
    else:
        # A join that ran to its end on a worker lost before it could report: the output and
        # its manifest are there and hold exactly these frames.
        try:
            with open(_files.manifest_path(output), encoding="ascii") as f:
                done = f.read() == manifest and os.path.getsize(output) == total
        except OSError:
            done = False
        if not done:
            raise InputError(f"{output}: a part file of this run is missing")
    tags_path = output + ".y4mtags"
    tags = job.get("tags", "")
    if tags:
        _files.write_atomic(tags_path, (tags + "\n").encode(), job["run"])
    elif os.path.exists(tags_path):
        os.unlink(tags_path)
    return {"output": output, "frames": len(lengths), "bytes": total,
            "seconds": sum(c["seconds"] for c in chunks) + time.perf_counter() - started}


def _remove_parts(chunks) -> None:
    for c in chunks:
        if c.get("part"):
            try:
                os.unlink(c["part"])
            except OSError:
                pass


def _frames(path: str, first: int, count: int) -> List[bytes]:
    with zok.open(path) as f:
        return f[first:first + count]


@_reported
def proxy_chunk(job: dict, first: int, count: int) -> dict:
    """Decodes frames first .. first + count - 1 at the job's size: one PNG file per frame, or
    one part of the clip's Y4M file."""
    started = time.perf_counter()
    size = job["size"]
    frames = _frames(job["path"], first, count)
    decoded_bytes = sum(len(f) for f in frames)
    try:
        if job["y4m"]:
            pictures = [zok.decode(f, size=size, layout="yuy2") for f in frames]
            shapes = {p.shape for p in pictures}
            if len(shapes) > 1:
                raise InputError(f"{job['path']}: frames of more than one size from frame "
                                 f"{first}: one Y4M file holds one size")
            part = _files.temp_name(job["output"], f"{job['run']}.part{first:08d}")
            _files.write_atomic(part, b"".join(_files.y4m_frame(p) for p in pictures),
                                job["run"], sync=False)
            return {"part": part, "frames": count, "bytes": decoded_bytes,
                    "shape": pictures[0].shape[:2], "seconds": time.perf_counter() - started}
        written = 0
        for i, f in enumerate(frames, first):
            out = f"{job['output']}{i:06d}.png"
            if not job["force"] and _files.newer(out, job["path"]):
                continue
            rgb = zok.decode(f, size=size, layout="rgb", matrix=job.get("matrix"),
                             range=job.get("range") or "full")
            _files.write_png(out, rgb, job["run"], job.get("png_aspect", (1, 1)))
            written += 1
    except zok.ZokError as e:
        raise InputError(f"{job['path']}: {e}") from None
    return {"part": None, "frames": count, "bytes": decoded_bytes, "written": written,
            "seconds": time.perf_counter() - started}


@_reported
def join_proxies(job: dict, *chunks: dict) -> dict:
    started = time.perf_counter()
    failed = _failure(chunks)
    if failed:
        _remove_parts(chunks)
        return failed
    if job["y4m"]:
        shapes = {tuple(c["shape"]) for c in chunks}
        if len(shapes) > 1:
            raise InputError(f"{job['path']}: frames of more than one size: one Y4M file holds "
                             "one size")
        height, width = shapes.pop()
        parts = [c["part"] for c in chunks]
        if not all(os.path.exists(p) for p in parts):
            # Parts disappear only when a join of this run renamed its output into place.
            if not os.path.exists(job["output"]):
                raise InputError(f"{job['output']}: a part file of this run is missing")
            parts = None
    if job["y4m"] and parts is not None:
        header = _files.temp_name(job["output"], f"{job['run']}.head")
        _files.write_atomic(header, _files.y4m_header_line(
            width, height, job["rate"], job["interlace"], job["aspect"]), job["run"])
        _files.join_atomic(job["output"], [header] + parts, job["run"])
    return {"output": job["output"], "frames": sum(c["frames"] for c in chunks),
            "bytes": sum(c["bytes"] for c in chunks),
            "seconds": sum(c["seconds"] for c in chunks) + time.perf_counter() - started}


def _walk(data: memoryview, size: int, manifest, problems: list):
    """Steps over the frames of a mapped file; returns how many were whole and decodable, and
    whether a broken frame stopped the walk before the end."""
    frames = 0
    offset = 0
    while offset < size:
        try:
            length = zok.info(data[offset:]).byte_count
            frame = data[offset:offset + length]
            zok.decode(frame, layout="yuy2")
        except (zok.ZokError, ValueError) as e:
            problems.append((frames, offset, f"{e} (the {size - offset} bytes from here to the "
                                             "end of the file are not checked)"))
            return frames, True
        if manifest is not None and frames < len(manifest):
            entry = manifest[frames]
            if entry.offset != offset or entry.length != length:
                problems.append((frames, offset,
                                 f"changed: {length} bytes at byte {offset}, the manifest lists "
                                 f"{entry.length} bytes at byte {entry.offset}"))
            elif hashlib.sha256(frame).hexdigest() != entry.sha256:
                problems.append((frames, offset,
                                 "changed: its bytes differ from the manifest's SHA-256"))
        frame.release()
        frames += 1
        offset += length
    return frames, False


def _walk_matroska(path: str, manifest, problems: list):
    """_walk for the ZOK track of a Matroska file, read by the zok command's reader (which
    checks each cluster's CRC-32); a frame's place is its byte offset in the file."""
    frames = 0
    try:
        reader = zok._zok.FrameReader(path)
        while True:
            got = reader.next()
            if got is None:
                return frames, False
            frame, offset = got
            zok.decode(frame, layout="yuy2")
            if manifest is not None and frames < len(manifest):
                entry = manifest[frames]
                if entry.length != len(frame) or hashlib.sha256(frame).hexdigest() != \
                        entry.sha256:
                    problems.append((frames, offset,
                                     "changed: its bytes differ from the manifest's SHA-256"))
            frames += 1
    except (zok.ZokError, ValueError) as e:
        problems.append((frames, None, f"{e} (the rest of the file is not checked)"))
        return frames, True


@_reported
def check_file(path: str) -> dict:
    """Every frame of a .zok file through the checked layer (header, slice table, length and a
    full decode) and, when the manifest is there, its SHA-256. Returns the problems found as
    (frame, byte offset, reason); the frames after a frame whose length cannot be known are not
    reached and are named in one problem."""
    started = time.perf_counter()
    problems = []
    try:
        manifest = _files.read_manifest(_files.manifest_path(path))
    except InputError as e:
        manifest = None
        problems.append((None, None, str(e)))
    with open(path, "rb") as f:
        size = os.fstat(f.fileno()).st_size
        if size == 0:
            problems.append((0, 0, "an empty file: no frame"))
            frames, stopped = 0, True
        elif f.read(4) == b"\x1a\x45\xdf\xa3":
            frames, stopped = _walk_matroska(path, manifest, problems)
        else:
            view = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
            try:
                data = memoryview(view)
                frames, stopped = _walk(data, size, manifest, problems)
                data.release()
            finally:
                view.close()
    if manifest is not None:
        if stopped:
            if len(manifest) > frames + 1:
                problems.append((frames + 1, None, f"not reached: the manifest lists "
                                                   f"{len(manifest)} frames"))
        elif frames < len(manifest):
            problems.append((frames, size,
                             f"missing: the file ends at byte {size}, the manifest lists "
                             f"{len(manifest)} frames ({len(manifest) - frames} more from byte "
                             f"{manifest[frames].offset})"))
        elif frames > len(manifest):
            problems.append((len(manifest), None, f"extra: {frames - len(manifest)} frames "
                                                  f"after the {len(manifest)} the manifest lists"))
    # The frames that are damaged, changed, cut or missing (those after a frame whose length
    # cannot be known count only when the manifest says how many there were).
    damaged = {f for f, _, what in problems if f is not None and not what.startswith(
        ("not reached", "missing", "extra"))}
    count = len(damaged)
    if manifest is not None:
        if stopped:
            count += max(0, len(manifest) - frames - 1)
        elif frames < len(manifest):
            count += len(manifest) - frames
    if manifest is not None and not stopped and frames > len(manifest):
        count += frames - len(manifest)
    return {"path": path, "frames": frames, "bytes": size, "manifest": manifest is not None,
            "problems": problems, "damaged_frames": count,
            "seconds": time.perf_counter() - started}
