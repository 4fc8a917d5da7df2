# SPDX-License-Identifier: BSD-2-Clause
"""Reading the inputs of a batch the way the zok command reads them, and writing outputs that
appear under their final name only when complete.

PNG: 8-bit grey, palette, RGB or RGBA (alpha dropped, the colour kept as stored), and 16-bit grey
(rounded to 8 bits). Y4M: 4:2:2 at 8 bits (C422) or 10 bits (C422p10)."""

from __future__ import annotations

import contextlib
import os
import re
import struct
import tempfile
from dataclasses import dataclass
from typing import List, Optional, Tuple

import numpy as np


class InputError(Exception):
    """A broken or unsupported input (or output place): the message names the file and why."""


PNG_MAGIC = b"\x89PNG\r\n\x1a\n"
Y4M_MAGIC = b"YUV4MPEG2"
_PATTERN = re.compile(r"%0?\d*d")


def is_sequence_pattern(path: str) -> bool:
    """A name with one %d (or %04d) in its file part: a numbered PNG sequence."""
    return len(_PATTERN.findall(os.path.basename(path))) == 1 and "%" not in os.path.dirname(path)


def sequence_name(pattern: str, number: int) -> str:
    return pattern.replace(_PATTERN.search(pattern).group(0),
                           _PATTERN.search(pattern).group(0) % number, 1)


def sequence_files(pattern: str) -> List[str]:
    """The files of a %d sequence: numbered from 0 or 1, up to the first missing number."""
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
    """Width and height from the PNG's IHDR chunk, without decoding it."""
    with open(path, "rb") as f:
        head = f.read(33)
    if not head.startswith(PNG_MAGIC):
        raise InputError(f"{path}: not a PNG file")
    if len(head) < 33 or head[12:16] != b"IHDR":
        raise InputError(f"{path}: broken PNG: no image header")
    width, height = struct.unpack(">II", head[16:24])
    if width == 0 or height == 0:
        raise InputError(f"{path}: empty PNG picture")
    return width, height


def read_png(path: str) -> np.ndarray:
    """The picture as uint8 (H, W, 3) RGB, converted as the zok command converts it."""
    from PIL import Image

    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(PNG_MAGIC):
        raise InputError(f"{path}: not a PNG file")
    bit_depth, colour_type = (data[24], data[25]) if len(data) >= 26 else (0, 0)
    import io

    try:
        with Image.open(io.BytesIO(data), formats=["PNG"]) as image:
            image.load()
            if bit_depth == 16:
                if colour_type != 0:
                    raise InputError(
                        f"{path}: 16-bit colour PNG is not read here (16-bit grey is); "
                        "convert it with the zok command")
                grey = np.asarray(image, dtype=np.uint32)
                # The rounding of a 16-bit sample to 8 bits: round(v * 255 / 65535).
                grey = ((grey * 255 + 32767) // 65535).astype(np.uint8)
                return np.ascontiguousarray(np.repeat(grey[:, :, None], 3, axis=2))
            return np.asarray(image if image.mode == "RGB" else image.convert("RGB"))
    except InputError:
        raise
    except Exception as e:  # PIL's errors for cut and damaged files have many types
        raise InputError(f"{path}: broken PNG: {e}") from None


def write_png(path: str, rgb: np.ndarray, tag: str = "w") -> None:
    from PIL import Image
    import io

    buffer = io.BytesIO()
    Image.fromarray(rgb, "RGB").save(buffer, format="PNG", compress_level=3)
    write_atomic(path, buffer.getvalue(), tag)


# ---- Y4M ----------------------------------------------------------------------------------

@dataclass
class Y4MHeader:
    width: int = 0
    height: int = 0
    rate: Optional[Tuple[int, int]] = None  # F tag
    interlace: Optional[str] = None         # I tag, when given (not '?')
    aspect: Tuple[int, int] = (0, 0)        # A tag
    bit_depth: int = 8
    header_bytes: int = 0                   # length of the header line with its newline

    @property
    def frame_bytes(self) -> int:
        return self.width * self.height * 2 * (2 if self.bit_depth > 8 else 1)

    def tags(self) -> str:
        """The stream tags the zok command keeps beside a .zok file made from this stream."""
        words = []
        if self.rate:
            words.append(f"F{self.rate[0]}:{self.rate[1]}")
        if self.interlace:
            words.append(f"I{self.interlace}")
        if self.aspect[0] > 0 and self.aspect[1] > 0:
            words.append(f"A{self.aspect[0]}:{self.aspect[1]}")
        return " ".join(words)


def _int(text: str) -> Optional[int]:
    return int(text) if re.fullmatch(r"[+-]?\d+", text) else None


def read_y4m_header(path: str, f) -> Y4MHeader:
    line = f.readline(4097)
    if not line.endswith(b"\n"):
        if not line.startswith(Y4M_MAGIC):
            raise InputError(f"{path}: not a Y4M stream (no YUV4MPEG2 header)")
        raise InputError(f"{path}: the Y4M header is cut short (no end of line)")
    words = line[:-1].decode("latin-1")
    if not words.startswith("YUV4MPEG2") or (len(words) > 9 and words[9] != " "):
        raise InputError(f"{path}: not a Y4M stream (no YUV4MPEG2 header)")
    h = Y4MHeader(header_bytes=len(line))
    chroma = ""
    for token in words[9:].split():
        key, value = token[0], token[1:]
        if key in "WH":
            n = _int(value)
            if n is None or not 0 < n <= 65535:
                raise InputError(f"{path}: broken Y4M header: bad {key} tag '{token}'")
            setattr(h, "width" if key == "W" else "height", n)
        elif key == "F":
            a, _, b = value.partition(":")
            if _int(a) is None or _int(b) is None or _int(a) <= 0 or _int(b) <= 0:
                raise InputError(f"{path}: broken Y4M header: bad frame rate '{token}'")
            h.rate = (_int(a), _int(b))
        elif key == "I":
            if value not in ("p", "t", "b", "m", "?"):
                raise InputError(f"{path}: broken Y4M header: bad interlace tag '{token}'")
            h.interlace = None if value == "?" else value
        elif key == "A":
            a, colon, b = value.partition(":")
            if not colon or _int(a) is None or _int(b) is None or _int(a) < 0 or _int(b) < 0:
                raise InputError(f"{path}: broken Y4M header: bad aspect tag '{token}'")
            h.aspect = (_int(a), _int(b))
        elif key == "C":
            chroma = value
        elif key != "X":
            raise InputError(f"{path}: broken Y4M header: unknown tag '{token}'")
    if not h.width or not h.height:
        raise InputError(f"{path}: broken Y4M header: no {'H' if h.width else 'W'} tag")
    if chroma == "422":
        h.bit_depth = 8
    elif chroma == "422p10":
        h.bit_depth = 10
    else:
        raise InputError(f"{path}: Y4M chroma '{chroma or '420'}' is not supported: zok takes "
                         "4:2:2 Y4M (C422 or C422p10)")
    if h.width % 2:
        raise InputError(f"{path}: a 4:2:2 picture needs an even width, not {h.width}")
    return h


def index_y4m(path: str) -> Tuple[Y4MHeader, List[int]]:
    """The header and the byte offset of each frame's samples (after its FRAME line). Reads
    only the frame lines; a frame cut short is an error naming it."""
    offsets = []
    with open(path, "rb") as f:
        h = read_y4m_header(path, f)
        end = os.fstat(f.fileno()).st_size
        while True:
            line = f.readline(4097)
            if not line:
                break
            n = len(offsets)
            if not line.endswith(b"\n"):
                raise InputError(f"{path}: frame {n} header is cut short (no end of line)")
            if not (line == b"FRAME\n" or line.startswith(b"FRAME ")):
                raise InputError(f"{path}: frame {n} does not start with FRAME")
            start = f.tell()
            if end - start < h.frame_bytes:
                raise InputError(f"{path}: frame {n} is cut short ({end - start} of "
                                 f"{h.frame_bytes} bytes)")
            offsets.append(start)
            f.seek(start + h.frame_bytes)
    if not offsets:
        raise InputError(f"{path}: no picture in the input")
    return h, offsets


def read_y4m_frame(path: str, h: Y4MHeader, offset: int) -> np.ndarray:
    """One frame as a packed 4:2:2 array: uint8 (H, W, 2) YUY2 or uint16 (H, W, 2) 10-bit."""
    wide = h.bit_depth > 8
    with open(path, "rb") as f:
        f.seek(offset)
        data = f.read(h.frame_bytes)
    if len(data) != h.frame_bytes:
        raise InputError(f"{path}: a frame at byte {offset} is cut short (the file changed)")
    samples = np.frombuffer(data, "<u2" if wide else np.uint8)
    n = h.width * h.height
    y = samples[:n].reshape(h.height, h.width)
    cb = samples[n:n + n // 2].reshape(h.height, h.width // 2)
    cr = samples[n + n // 2:].reshape(h.height, h.width // 2)
    packed = np.empty((h.height, h.width, 2), samples.dtype)
    packed[:, :, 0] = y
    packed[:, 0::2, 1] = cb
    packed[:, 1::2, 1] = cr
    return packed


def y4m_header_line(width: int, height: int, rate: Tuple[int, int], interlace: str,
                    aspect: Tuple[int, int]) -> bytes:
    text = f"YUV4MPEG2 W{width} H{height} F{rate[0]}:{rate[1]} I{interlace}"
    if aspect[0] > 0 and aspect[1] > 0:
        text += f" A{aspect[0]}:{aspect[1]}"
    return (text + " C422\n").encode()


def y4m_frame(yuy2: np.ndarray) -> bytes:
    """FRAME line and the planes of one YUY2 picture (uint8 (H, W, 2))."""
    y = yuy2[:, :, 0]
    cb = yuy2[:, 0::2, 1]
    cr = yuy2[:, 1::2, 1]
    return b"FRAME\n" + y.tobytes() + cb.tobytes() + cr.tobytes()


def read_stream_tags(path: str) -> dict:
    """The tags kept beside a .zok file (see Y4MHeader.tags); empty when there is none."""
    tags: dict = {}
    try:
        with open(path, "r", encoding="latin-1") as f:
            words = f.read().split()
    except FileNotFoundError:
        return tags
    for token in words:
        value = token[1:]
        a, colon, b = value.partition(":")
        if token[0] == "F" and colon and _int(a) and _int(b):
            tags["rate"] = (_int(a), _int(b))
        elif token[0] == "I" and value in ("p", "t", "b", "m"):
            tags["interlace"] = value
        elif token[0] == "A" and colon and _int(a) is not None and _int(b) is not None:
            tags["aspect"] = (_int(a), _int(b))
        else:
            raise InputError(f"{path}: broken stream tags '{token}'")
    return tags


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


def _commit(temp: str, path: str) -> None:
    umask = os.umask(0)
    os.umask(umask)
    os.chmod(temp, 0o666 & ~umask)
    os.replace(temp, path)


def _mkstemp(path: str, tag: str):
    folder = os.path.dirname(os.path.abspath(path))
    return tempfile.mkstemp(prefix=f".{os.path.basename(path)}.{tag}.", suffix=TEMP_SUFFIX,
                            dir=folder)


@contextlib.contextmanager
def _atomic(path: str, tag: str, sync: bool):
    """A file opened under a temporary name (holding `tag`) beside `path`, renamed to `path`
    when the block completes and removed when it fails; `sync` makes it reach the disk first."""
    fd, temp = _mkstemp(path, tag)
    try:
        with os.fdopen(fd, "wb") as out:
            yield out
            out.flush()
            if sync:
                os.fsync(out.fileno())
        _commit(temp, path)
    except BaseException:
        try:
            os.unlink(temp)
        except FileNotFoundError:
            pass
        raise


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


def settings_line(capacity: int, quality: int, frame_dct: bool) -> str:
    """The comment line of a manifest that says how its frames were made: a rerun with other
    settings does not take the file for finished work."""
    return (f"# made with capacity {capacity}, quality {quality}"
            f"{', frame DCT only' if frame_dct else ''}")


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
