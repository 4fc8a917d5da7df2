# SPDX-License-Identifier: BSD-2-Clause
"""The inputs of a batch, read through the package's compiled module with the zok command's own
readers (PNG, Y4M, stream tags), and outputs that appear under their final name only when
complete.

PNG: any 8- or 16-bit PNG (grey, palette, RGB, with or without alpha): 8 bits as RGB, 16 bits
converted by the command's own equations into 10-bit 4:2:2. Y4M: 4:2:2 at 8 bits (C422) or 10
bits (C422p10)."""

from __future__ import annotations

import contextlib
import os
import re
from dataclasses import dataclass
from typing import Dict, List, Optional, Tuple

import numpy as np

from .. import _zok
from .._files import atomic_output


class InputError(Exception):
    """A broken or unsupported input (or output place): the message names the file and why."""


_PATTERN = re.compile(r"%0?\d*d")  # the field of a sequence, for naming its output only


@contextlib.contextmanager
def _as_input_error():
    """The compiled readers' errors as InputError, with their message."""
    try:
        yield
    except (_zok.FileError, _zok.ZokError) as e:
        raise InputError(str(e)) from None


def head_kind(path: str) -> Optional[str]:
    """"png", "y4m" or "zok" from the first bytes of a file; None for anything else."""
    try:
        with open(path, "rb") as f:
            head = f.read(16)
    except OSError:
        return None
    if _zok.looks_like_png(head):
        return "png"
    if _zok.looks_like_y4m(head):
        return "y4m"
    if head.startswith(b"ZOK") or head.startswith(b"\x1a\x45\xdf\xa3"):
        return "zok"
    return None


def is_sequence_pattern(path: str) -> bool:
    """A name with one %d (or %04d) field: a numbered PNG sequence, as the zok command sees it."""
    return _zok.is_sequence_pattern(path)


def sequence_name(pattern: str, number: int) -> str:
    with _as_input_error():
        return _zok.sequence_name(pattern, number)


def sequence_files(pattern: str) -> List[str]:
    """The files of a %d sequence as the zok command takes them: numbered from 0 or 1, up to
    the first missing number."""
    first = 0 if os.path.exists(sequence_name(pattern, 0)) else 1
    if not os.path.exists(sequence_name(pattern, first)):
        raise InputError(f"{pattern}: no file {sequence_name(pattern, 0)} or "
                         f"{sequence_name(pattern, 1)}")
    files = []
    n = first
    while os.path.exists(sequence_name(pattern, n)):
        files.append(sequence_name(pattern, n))
        n += 1
    return files


# ---- PNG ----------------------------------------------------------------------------------

def png_size(path: str) -> Tuple[int, int]:
    """Width and height from the PNG's image header, without decoding it."""
    with _as_input_error():
        return _zok.png_size(path)


def png_header(path: str) -> Tuple[int, int, int]:
    """Width, height and bit depth from the PNG's image header, without decoding it."""
    with _as_input_error():
        return _zok.png_header(path)


def read_png(path: str) -> np.ndarray:
    """The picture as uint8 (H, W, 3) RGB (16-bit samples rounded to 8 bits)."""
    with _as_input_error():
        return _zok.read_png(path)


def read_picture(path: str, matrix: int, range: str = "full") -> np.ndarray:
    """The picture as the zok command gives it to the codec: an 8-bit PNG as uint8 (H, W, 3)
    RGB, a 16-bit one as uint16 (H, W, 2) 10-bit 4:2:2 (made with this matrix and range)."""
    with _as_input_error():
        return _zok.read_picture(path, matrix, range)


def write_png(path: str, rgb: np.ndarray, tag: str = "w", aspect=(1, 1)) -> None:
    """The PNG file the zok command writes for the picture, under a temporary name first."""
    with _as_input_error():
        data = _zok.encode_png(rgb, aspect)
    write_atomic(path, data, tag)


# ---- Y4M ----------------------------------------------------------------------------------

@dataclass
class Y4MInfo:
    """What a Y4M stream's header says, as the zok command reads it."""

    width: int
    height: int
    bit_depth: int
    rate: Optional[Tuple[int, int]]       # F tag
    interlace: Optional[str]              # I tag, when given (not '?')
    aspect: Optional[Tuple[int, int]]     # A tag, when known


def index_y4m(path: str) -> Tuple[Y4MInfo, List[int]]:
    """The header and the byte offset of each frame's picture (after its FRAME line); a frame
    cut short is an error naming it."""
    with _as_input_error():
        f = _zok.Y4MFile(path)
        offsets = f.offsets()
    if not offsets:
        raise InputError(f"{path}: no picture in the input")
    return Y4MInfo(f.width, f.height, f.bit_depth, f.rate, f.interlace, f.aspect), offsets


class Y4MFrames:
    """The frames of a Y4M stream by offset, for a worker: uint8 (H, W, 2) YUY2 or uint16
    (H, W, 2) 10-bit 4:2:2, checked as the zok command checks them."""

    def __init__(self, path: str):
        self.path = path
        with _as_input_error():
            self._file = _zok.Y4MFile(path)

    def read(self, offset: int, frame: int) -> np.ndarray:
        with _as_input_error():
            return self._file.read(offset, frame)


def y4m_header_line(width: int, height: int, rate: Tuple[int, int], interlace: str,
                    aspect: Optional[Tuple[int, int]]) -> bytes:
    text = f"YUV4MPEG2 W{width} H{height} F{rate[0]}:{rate[1]} I{interlace}"
    if aspect and aspect[0] > 0 and aspect[1] > 0:
        text += f" A{aspect[0]}:{aspect[1]}"
    return (text + " C422\n").encode()


def y4m_frame(yuy2: np.ndarray) -> bytes:
    """FRAME line and the planes of one YUY2 picture (uint8 (H, W, 2))."""
    y = yuy2[:, :, 0]
    cb = yuy2[:, 0::2, 1]
    cr = yuy2[:, 1::2, 1]
    return b"FRAME\n" + y.tobytes() + cb.tobytes() + cr.tobytes()


# ---- stream tags --------------------------------------------------------------------------

def stream_tags(**facts) -> str:
    """The tags line `zok encode` writes beside a .zok file (rate, interlace, aspect, matrix,
    range); empty when there is nothing to record."""
    return _zok.stream_tags(**facts)


def read_stream_tags(path: str) -> Dict[str, object]:
    """The tags kept beside a .zok file, read as `zok decode` reads them (rate, interlace,
    aspect, matrix, range: None for what they do not say); empty when there is none."""
    with _as_input_error():
        tags = _zok.read_stream_tags(path)
    return tags or {}


def newer(output: str, source: str) -> bool:
    """True when `output` exists and was modified after `source`."""
    try:
        return os.stat(output).st_mtime_ns > os.stat(source).st_mtime_ns
    except OSError:
        return False


# ---- outputs ------------------------------------------------------------------------------

TEMP_SUFFIX = ".zokbatch-tmp"


def temp_name(path: str, tag: str) -> str:
    """A hidden temporary name beside `path` that no final name ever has."""
    folder, name = os.path.split(path)
    return os.path.join(folder, f".{name}.{tag}{TEMP_SUFFIX}")


def remove_temporaries(folder: str, run: str) -> None:
    """Removes what a run left under temporary names in `folder` (parts of tasks that ran again
    after their worker was lost, files of a join that did not finish)."""
    try:
        names = os.listdir(folder)
    except OSError:
        return
    for name in names:
        if name.startswith(".") and name.endswith(TEMP_SUFFIX) and f".{run}." in name:
            try:
                os.unlink(os.path.join(folder, name))
            except OSError:
                pass


_TEMP_OF = re.compile(r"^\.\.?(.+?)\.(r[0-9a-f]{12})\..*" + re.escape(TEMP_SUFFIX) + "$")


def remove_stale(outputs: List[str], run: str) -> None:
    """Removes the temporaries that killed runs left for these outputs (or, for a name ending
    in "-", for the outputs named from it), before this run makes them again; each folder is
    listed once. Two runs making the same output at once are not supported."""
    by_folder: dict = {}
    for path in outputs:
        folder, name = os.path.split(path)
        by_folder.setdefault(folder, set()).add(name)
    for folder, names in by_folder.items():
        prefixes = tuple(n for n in names if n.endswith("-"))
        try:
            entries = os.listdir(folder or ".")
        except OSError:
            continue
        for entry in entries:
            m = _TEMP_OF.match(entry)
            if not m or m.group(2) == run:
                continue
            target = m.group(1)
            if target in names or (prefixes and target.startswith(prefixes)):
                try:
                    os.unlink(os.path.join(folder, entry))
                except OSError:
                    pass


def _atomic(path: str, tag: str, sync: bool):
    """A file opened under a temporary name (holding `tag`) beside `path`, renamed to `path`
    when the block completes and removed when it fails; `sync` makes it reach the disk first."""
    name = os.path.basename(os.path.realpath(path))
    return atomic_output(path, prefix=f".{name}.{tag}.", suffix=TEMP_SUFFIX, sync=sync)


def write_atomic(path: str, data: bytes, tag: str = "w", sync: bool = True) -> None:
    """Writes the file under a temporary name (holding `tag`) and renames it when complete;
    `sync` makes it reach the disk first (not needed for the parts a join reads)."""
    with _atomic(path, tag, sync) as out:
        out.write(data)


def _copy(source, target) -> int:
    """Appends a whole file to another, in the kernel where it can."""
    size = os.fstat(source.fileno()).st_size
    copied = 0
    if hasattr(os, "copy_file_range"):
        target.flush()
        try:
            while copied < size:
                n = os.copy_file_range(source.fileno(), target.fileno(), size - copied)
                if n == 0:
                    break
                copied += n
            target.seek(0, os.SEEK_END)
        except OSError:
            source.seek(copied)
            target.seek(0, os.SEEK_END)
    while True:
        block = source.read(1 << 22)
        if not block:
            return copied
        target.write(block)
        copied += len(block)


def join_atomic(path: str, parts: List[str], tag: str = "w") -> int:
    """Concatenates the part files in order into `path` (temporary name, then rename) and
    removes them; returns the bytes written."""
    total = 0
    with _atomic(path, tag, sync=True) as out:
        for part in parts:
            with open(part, "rb") as f:
                total += _copy(f, out)
    for part in parts:
        try:
            os.unlink(part)
        except FileNotFoundError:
            pass
    return total


# ---- manifests ----------------------------------------------------------------------------

MANIFEST_SUFFIX = ".sha256"
MANIFEST_HEAD = "# zok frame manifest: frame, byte offset, length, SHA-256 of the frame's bytes"


def manifest_path(zok_path: str) -> str:
    return zok_path + MANIFEST_SUFFIX


@dataclass
class ManifestEntry:
    frame: int
    offset: int
    length: int
    sha256: str


def settings_line(capacity: int, quality: int, frame_dct: bool, tune: str = "default") -> str:
    """The comment line of a manifest that says how its frames were made: a rerun with other
    settings does not take the file for finished work. The default tuning adds nothing, so the
    manifests written before tunings existed still match."""
    return (f"# made with capacity {capacity}, quality {quality}"
            f"{', frame DCT only' if frame_dct else ''}"
            f"{'' if tune == 'default' else ', tune ' + tune}")


def manifest_text(lengths: List[int], digests: List[str], made_with: str = "") -> str:
    lines = [MANIFEST_HEAD] + ([made_with] if made_with else [])
    offset = 0
    for i, (n, d) in enumerate(zip(lengths, digests)):
        lines.append(f"{i} {offset} {n} {d}")
        offset += n
    return "\n".join(lines) + "\n"


def read_manifest(path: str) -> Optional[List[ManifestEntry]]:
    """The entries of a manifest, None when there is none; InputError when it does not parse."""
    try:
        with open(path, "r", encoding="ascii") as f:
            text = f.read()
    except FileNotFoundError:
        return None
    except (OSError, UnicodeDecodeError) as e:
        raise InputError(f"{path}: unreadable manifest: {e}") from None
    entries = []
    for number, line in enumerate(text.splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        words = line.split()
        if (len(words) != 4 or not all(w.isdigit() for w in words[:3])
                or not re.fullmatch(r"[0-9a-f]{64}", words[3])
                or int(words[0]) != len(entries)):
            raise InputError(f"{path}: line {number} of the manifest is broken")
        entries.append(ManifestEntry(int(words[0]), int(words[1]), int(words[2]), words[3]))
    return entries


def output_is_complete(output: str, inputs: List[str], made_with: str = "") -> bool:
    """The .zok file and its manifest both exist, agree on the length, were made with these
    settings and are newer than every input: a finished output of an earlier run."""
    try:
        made = os.stat(output)
        listed = read_manifest(manifest_path(output))
        if listed is None:
            return False
        if made_with:
            with open(manifest_path(output), encoding="ascii") as f:
                if made_with not in f.read().splitlines():
                    return False
        if sum(e.length for e in listed) != made.st_size:
            return False
        newest = max(os.stat(p).st_mtime_ns for p in inputs)
    except (OSError, InputError):
        return False
    return made.st_mtime_ns > newest
