# SPDX-License-Identifier: BSD-2-Clause
"""Frame files: .zok files hold frames back to back, each as long as its slice table says."""

from __future__ import annotations

import builtins
import os
import tempfile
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
        try:
            self._offsets, self._lengths = self._index()
        except BaseException:
            self._file.close()
            raise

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
        i = index.__index__()
        if i < 0:
            i += len(self)
        if not 0 <= i < len(self):
            raise IndexError(f"frame index {index} out of range for {len(self)} frames")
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

    def offset(self, index: int) -> int:
        """Byte offset of frame ``index`` in the file."""
        return self._offsets[index]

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
    """Opens a .zok file (frames back to back) for reading: see FrameFile."""
    return FrameFile(path)


def write(path: PathLike, frames: Iterable) -> int:
    """Writes frames back to back into a .zok file and returns how many it wrote.

    ``frames`` is any iterable of bytes-like frames (a generator works: each frame is written
    as it comes). Each is checked first (ZokError names the frame and the reason) and written
    with exactly its byte count. The file appears only when every frame is written: the frames
    go into a temporary file beside it, which is renamed at the end and removed on any error,
    so an existing file of that name stays untouched until then.
    """
    path = os.fspath(path)
    folder = os.path.dirname(os.path.abspath(path))
    fd, temp = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", suffix=".tmp",
                                dir=folder)
    count = 0
    try:
        with os.fdopen(fd, "wb") as out:
            for frame in frames:
                try:
                    facts = _zok.info(frame)
                except _zok.ZokError as e:
                    raise _zok.ZokError(f"frame {count}: {e}") from None
                view = memoryview(frame).cast("B")
                out.write(view[:facts[3]])
                count += 1
            out.flush()
            os.fsync(out.fileno())
        # mkstemp makes the file readable by its owner only; give it the usual mode.
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(temp, 0o666 & ~umask)
        os.replace(temp, path)
    except BaseException:
        try:
            os.unlink(temp)
        except FileNotFoundError:
            pass
        raise
    return count
