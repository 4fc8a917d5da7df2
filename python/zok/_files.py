# SPDX-License-Identifier: BSD-2-Clause
"""Frame files: .zok files hold frames back to back, each as long as its slice table says;
Matroska files hold them in their ZOK track. And the package's one way of writing a file so
that it appears under its name only when complete."""

from __future__ import annotations

import builtins
import contextlib
import os
import secrets
import stat
import threading
from typing import Iterable, Iterator, List, Union, overload

from . import _zok

_FORMATS = {f[0]: f for f in _zok.FORMATS}  # id: (id, width, height, slices, header, minimum)

PathLike = Union[str, "os.PathLike[str]"]


class FrameFile:
    """A read-only view of a .zok file: ``len()``, iteration and ``file[i]`` give its frames.

    Opening steps once over the file, frame by frame, reading only each frame's header to learn
    its length; the frames themselves are read when asked for. A file that ends inside a frame
    or holds something that is not a frame raises ZokError naming the frame and its byte
    offset. Use it as a context manager, or call close().
    """

    def __init__(self, path: PathLike):
        self.path = os.fspath(path)
        self._file = builtins.open(self.path, "rb")
        self._lock = threading.Lock()
        self.container = "raw ZOK stream"
        self.description: dict = {}
        try:
            if self._read_at(0, 4) == _EBML_MAGIC:
                self._offsets, self._lengths = self._index_matroska()
            else:
                self._offsets, self._lengths = self._index()
        except BaseException:
            self._file.close()
            raise

    def _index_matroska(self):
        """The frames of the file's ZOK track, read once through the zok command's Matroska
        reader (which checks each cluster's CRC-32); each frame's bytes lie at its offset."""
        reader = _zok.FrameReader(self.path)
        self.container = reader.container
        offsets: List[int] = []
        lengths: List[int] = []
        while True:
            got = reader.next()
            if got is None:
                break
            frame, offset = got
            offsets.append(offset)
            lengths.append(len(frame))
        self.description = reader.description
        return offsets, lengths

    def _read_at(self, offset: int, size: int) -> bytes:
        if hasattr(os, "pread"):
            chunks = []
            while size > 0:
                chunk = os.pread(self._file.fileno(), size, offset)
                if not chunk:
                    break
                chunks.append(chunk)
                offset += len(chunk)
                size -= len(chunk)
            return b"".join(chunks)
        with self._lock:
            self._file.seek(offset)
            return self._file.read(size)

    def _index(self):
        offsets: List[int] = []
        lengths: List[int] = []
        offset = 0
        end = os.fstat(self._file.fileno()).st_size
        while offset < end:
            where = f"{self.path}: frame {len(offsets)} (at byte {offset})"
            head = self._read_at(offset, 4)
            if len(head) < 4:
                raise _zok.ZokError(f"{where} is cut short: {len(head)} bytes")
            if head[:3] != b"ZOK":
                raise _zok.ZokError(f'{where}: not a ZOK frame (no "ZOK" magic)')
            fmt = _FORMATS.get(head[3])
            if fmt is None:
                raise _zok.ZokError(f"{where}: unknown format id {head[3]}")
            header_size = fmt[4]
            header = self._read_at(offset, header_size)
            if len(header) < header_size:
                raise _zok.ZokError(
                    f"{where} is cut short inside its header: {len(header)} of "
                    f"{header_size} bytes")
            # The slice table as the checked layer reads it: entry 0 is the header size, the
            # entries never decrease and all are even; the last is the frame's length.
            table = [int.from_bytes(header[4 + 3 * s:7 + 3 * s], "big")
                     for s in builtins.range(fmt[3] + 1)]
            if (table[0] != header_size or any(b < a for a, b in zip(table, table[1:]))
                    or any(e % 2 for e in table)):
                raise _zok.ZokError(f"{where}: malformed slice table")
            length = table[-1]
            if offset + length > end:
                raise _zok.ZokError(
                    f"{where} is cut short: {end - offset} of {length} bytes")
            offsets.append(offset)
            lengths.append(length)
            offset += length
        return offsets, lengths

    def __len__(self) -> int:
        """The number of frames in the file."""
        return len(self._offsets)

    @overload
    def __getitem__(self, index: int) -> bytes: ...

    @overload
    def __getitem__(self, index: slice) -> List[bytes]: ...

    def __getitem__(self, index):
        """Frame ``index`` as bytes (negative indexes count from the end), or a list of frames
        for a slice. Each call reads that frame's bytes from the file."""
        if isinstance(index, slice):
            return [self[i] for i in builtins.range(*index.indices(len(self)))]
        i = self._position(index)
        if self._file.closed:
            raise ValueError(f"{self.path}: the file is closed")
        frame = self._read_at(self._offsets[i], self._lengths[i])
        if len(frame) != self._lengths[i]:
            raise _zok.ZokError(
                f"{self.path}: frame {i} (at byte {self._offsets[i]}) is cut short: the file "
                f"changed since it was opened")
        return frame

    def __iter__(self) -> Iterator[bytes]:
        """The frames in file order, each read when it is reached."""
        for i in builtins.range(len(self)):
            yield self[i]

    def _position(self, index) -> int:
        """A frame index as a position in the lists (negative counts from the end): TypeError
        for what is not an integer, IndexError naming the frame and the count."""
        if isinstance(index, bool) or not hasattr(index, "__index__"):
            raise TypeError(f"frame indexes are integers or slices, not {type(index).__name__}")
        i = index.__index__()
        n = len(self._offsets)
        if not -n <= i < n:
            raise IndexError(f"{self.path}: no frame {i}: the file holds {n} frame"
                             f"{'' if n == 1 else 's'} (0..{n - 1})" if n else
                             f"{self.path}: no frame {i}: the file holds no frame")
        return i + n if i < 0 else i

    def offset(self, index: int) -> int:
        """Byte offset of frame ``index`` in the file (negative indexes count from the end)."""
        return self._offsets[self._position(index)]

    def close(self) -> None:
        """Closes the file; frames already read stay valid."""
        self._file.close()

    def __enter__(self) -> "FrameFile":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"<zok.FrameFile {self.path!r}, {len(self)} frames>"


def open(path: PathLike) -> FrameFile:  # noqa: A001 - the package's reader, as zok.open
    """Opens a .zok file (frames back to back) or a Matroska file (its ZOK track, read as
    `zok decode` reads it) for reading: see FrameFile."""
    return FrameFile(path)


_EBML_MAGIC = b"\x1a\x45\xdf\xa3"


@contextlib.contextmanager
def atomic_output(path: PathLike, *, prefix: str = "", suffix: str = ".tmp", sync: bool = True):
    """A binary file to write `path` through, as the zok command writes its outputs.

    The bytes go into a temporary file beside the name's final target (a symbolic link is
    followed, so it stays a link), created with the process's umask applied (the umask is
    never changed) or with the mode of the file it replaces; it is renamed over the target
    when the block completes (after an fsync when `sync`) and removed when the block fails,
    so a file already there stays untouched until then. A target that exists and is no
    regular file (a device, a FIFO) is written straight. The temporary is named
    PREFIX + random + SUFFIX, PREFIX "." + the target's name + "." by default."""
    target = os.path.realpath(os.fspath(path))
    try:
        old = os.stat(target)
    except FileNotFoundError:
        old = None
    if old is not None and not stat.S_ISREG(old.st_mode):
        with builtins.open(target, "wb") as out:
            yield out
        return
    folder, name = os.path.split(target)
    prefix = prefix or f".{name}."
    while True:
        temp = os.path.join(folder, f"{prefix}{secrets.token_hex(6)}{suffix}")
        try:
            fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
            break
        except FileExistsError:
            continue
    try:
        if old is not None:
            os.fchmod(fd, stat.S_IMODE(old.st_mode))
        with os.fdopen(fd, "wb") as out:
            yield out
            out.flush()
            if sync:
                os.fsync(out.fileno())
        os.replace(temp, target)
    except BaseException:
        try:
            os.unlink(temp)
        except FileNotFoundError:
            pass
        raise


def write(path: PathLike, frames: Iterable) -> int:
    """Writes frames back to back into a .zok file and returns how many it wrote.

    ``frames`` is any iterable of bytes-like frames (a generator works: each frame is written
    as it comes). Each is checked first (ZokError names the frame and the reason) and written
    with exactly its byte count. The file appears only when every frame is written: the frames
    go into a temporary file beside it, which is renamed at the end and removed on any error,
    so an existing file of that name stays untouched until then. A file it replaces keeps its
    mode, a symbolic link stays a link (its target is written), and the umask is never
    touched: see atomic_output.
    """
    count = 0
    with atomic_output(path) as out:
        for frame in frames:
            try:
                facts = _zok.info(frame)
            except _zok.ZokError as e:
                raise _zok.ZokError(f"frame {count}: {e}") from None
            view = memoryview(frame).cast("B")
            out.write(view[:facts[3]])
            count += 1
    return count
