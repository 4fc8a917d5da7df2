# SPDX-License-Identifier: BSD-2-Clause
"""Batch work on a Dask cluster: encode pictures into .zok files, make reduced-size proxies of
.zok files, and check .zok files for damage.

    >>> from zok import batch
    >>> report = batch.encode(["shoot/"], "out", bpp=3)      # a LocalCluster on this machine
    >>> report.ok, report.totals()["frames"]

By default the work runs on a ``distributed.LocalCluster`` of this machine, one single-threaded
worker process per core. ``scheduler="tcp://HOST:PORT"`` (or the ``DASK_SCHEDULER_ADDRESS``
variable) runs it on a cluster started with ``dask-scheduler`` and ``dask-worker``, and
``client=`` on a ``distributed.Client`` of your own. Only paths and small results go through
the scheduler: the workers (and this process, which lists the inputs) read and write the files
themselves, so they all need the same file system at the same paths (every path is made
absolute here before it is handed on; a worker that cannot see one fails that input with the
path named), and every worker needs this package importable in its own Python.

Every output appears under its final name only when complete (a temporary name, renamed). An
output that is complete and newer than its input is skipped unless ``force=True``. A broken
input is reported with its reason in the returned Report while the rest of the batch completes.
``python3 -m zok.batch --help`` describes the command line.
"""

from __future__ import annotations

import contextlib
import dataclasses
import logging
import math
import numbers
import os
import time
import uuid
from typing import Callable, Dict, Iterable, List, Optional, Sequence, Tuple, Union

import zok

from . import _files, _work
from ._files import InputError

__all__ = ["encode", "proxies", "check", "Report", "Item", "Progress", "InputError",
           "ClusterError", "expand_inputs"]

PathLike = Union[str, "os.PathLike[str]"]
# The proxy sizes by the names of the output files, and the decode size each is. The
# underscore spellings of zok.decode are taken too.
# The encodings of encode's `tune`, as zok.encode takes them.
TUNINGS = ("default", "quality")
PROXY_SIZES = {"half": "half", "quarter": "quarter", "eighth": "eighth",
               "first-field": "first_field", "second-field": "second_field"}
_SIZE_NAMES = {**{k: k for k in PROXY_SIZES}, "first_field": "first-field",
               "second_field": "second-field"}


class ClusterError(RuntimeError):
    """The cluster cannot run the work: Dask's distributed is missing, the scheduler has no
    worker, or a worker cannot import this package. The message says what to do."""


@dataclasses.dataclass
class Item:
    """One input of a batch and what became of it."""

    input: str
    output: Optional[str]
    status: str  # "done", "skipped", "failed" (a broken input) or, for check, "damaged"
    frames: int = 0
    bytes: int = 0
    seconds: float = 0.0       # worker time spent on it
    pixels: int = 0            # per frame, for bits per pixel
    reason: str = ""           # why it failed
    problems: List[Tuple[Optional[int], Optional[int], str]] = dataclasses.field(
        default_factory=list)  # check: (frame, byte offset, what)
    manifest: bool = False     # check: the file had a manifest to compare with
    damaged_frames: int = 0    # check: frames damaged, changed, cut or missing


@dataclasses.dataclass
class Report:
    """What a batch did: one Item per input, in the order of the inputs."""

    command: str
    items: List[Item]
    seconds: float  # wall time of the work (after the cluster was ready)
    workers: int
    lost_workers: List[str] = dataclasses.field(default_factory=list)
    """Workers that left the cluster during the run (their tasks ran again on others)."""

    @property
    def ok(self) -> bool:
        """True when every input was converted (or skipped as done) or checked sound."""
        return all(i.status in ("done", "skipped") for i in self.items)

    @property
    def failures(self) -> List[Item]:
        return [i for i in self.items if i.status not in ("done", "skipped")]

    def totals(self, status: Optional[str] = None) -> Dict[str, float]:
        chosen = [i for i in self.items if status is None or i.status == status]
        frames = sum(i.frames for i in chosen)
        pixels = sum(i.frames * i.pixels for i in chosen)
        size = sum(i.bytes for i in chosen)
        return {"files": len(chosen), "frames": frames, "bytes": size,
                "bits_per_pixel": size * 8 / pixels if pixels else 0.0,
                "seconds": sum(i.seconds for i in chosen),
                "damaged_frames": sum(i.damaged_frames for i in chosen)}


@dataclasses.dataclass
class Progress:
    """Handed to a progress callback after each finished task."""

    files_done: int
    files_total: int
    frames_done: int
    frames_total: int
    bytes_done: int
    elapsed: float


# ---- the cluster --------------------------------------------------------------------------

def _distributed():
    try:
        import distributed
    except ImportError:
        raise ClusterError("zok.batch runs on Dask's distributed, which this Python cannot "
                           "import: install python3-distributed (Debian) or the package's "
                           "batch extra (pip install 'zok[batch]')") from None
    return distributed


def _count(value, name: str, allow_none: bool = True) -> Optional[int]:
    """A count of at least 1 (or None): TypeError for what is no integer, ValueError below 1."""
    if value is None and allow_none:
        return None
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be a whole number, not {type(value).__name__}")
    if value < 1:
        raise ValueError(f"{name} must be at least 1, not {value}")
    return int(value)


def _check_workers(c, wait: float) -> int:
    """Waits up to `wait` seconds for a first worker, then checks that every worker imports
    this package (the same version); returns the worker count."""
    if not _worker_count(c):
        try:
            c.wait_for_workers(1, timeout=wait)
        except Exception:
            address = getattr(c.scheduler, "address", "the scheduler")
            raise ClusterError(f"{address} has no worker (waited {wait:g} s): start one with "
                               f"'dask-worker {address}' on a machine that sees the files"
                               ) from None
    versions = c.run(eval, "__import__('zok').__version__", on_error="return")
    for worker, version in versions.items():
        if isinstance(version, BaseException):
            raise ClusterError(f"worker {worker} cannot import the zok package ({version}): "
                               "every worker needs it installed in its own Python")
        if version != zok.__version__:
            raise ClusterError(f"worker {worker} has zok {version}, this process "
                               f"{zok.__version__}: give the workers the same version")
    return _worker_count(c)


def _cluster_options(workers, wait) -> Optional[int]:
    workers = _count(workers, "workers")
    if isinstance(wait, bool) or not (isinstance(wait, numbers.Real) and wait > 0 and
                                      math.isfinite(wait)):
        raise ValueError(f"wait must be a positive number of seconds, not {wait!r}")
    return workers


@contextlib.contextmanager
def _client(client=None, scheduler: Optional[str] = None, workers: Optional[int] = None,
            wait: float = 60.0):
    """The client to run on: the caller's, one connected to `scheduler` (or
    DASK_SCHEDULER_ADDRESS), or a LocalCluster of `workers` processes (default: one per core)
    on 127.0.0.1, closed at the end."""
    workers = _cluster_options(workers, wait)
    if client is not None:
        _check_workers(client, wait)
        yield client
        return
    distributed = _distributed()
    address = scheduler or os.environ.get("DASK_SCHEDULER_ADDRESS")
    if address:
        with distributed.Client(address, timeout="30s") as c:
            _check_workers(c, wait)
            yield c
        return
    n = workers or os.cpu_count() or 1
    # The workers' own logs (task failures with their arguments, start-up chatter) are not for
    # the user of a batch: what failed comes back in the report.
    with distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", silence_logs=logging.CRITICAL,
                                  dashboard_address="127.0.0.1:0",
                                  worker_dashboard_address="127.0.0.1:0") as cluster, \
            distributed.Client(cluster) as c:
        _check_workers(c, wait)
        yield c


def _worker_count(client) -> int:
    try:
        return len(client.scheduler_info()["workers"])
    except Exception:
        return 0


def _worker_names(client) -> set:
    try:
        return set(client.scheduler_info()["workers"])
    except Exception:
        return set()


# ---- inputs -------------------------------------------------------------------------------

def _kind(path: str) -> Optional[str]:
    ext = os.path.splitext(path)[1].lower()
    if ext in (".png", ".y4m", ".zok", ".mkv"):
        return "zok" if ext == ".mkv" else ext[1:]
    return _files.head_kind(path)


def _paths(inputs, what: str = "inputs") -> List[str]:
    """One path (str, bytes or os.PathLike) or an iterable of them, each made absolute."""
    if isinstance(inputs, (str, bytes, os.PathLike)):
        inputs = [inputs]
    try:
        given = list(inputs)
    except TypeError:
        raise TypeError(f"{what} must be a path or an iterable of paths, not "
                        f"{type(inputs).__name__}") from None
    out = []
    for path in given:
        if not isinstance(path, (str, bytes, os.PathLike)):
            raise TypeError(f"{what} must be paths (str or os.PathLike), not "
                            f"{type(path).__name__}: {path!r}")
        path = os.fsdecode(os.fspath(path))
        out.append(os.path.abspath(path))
    return out


def _outdir(outdir) -> str:
    if not isinstance(outdir, (str, bytes, os.PathLike)):
        raise TypeError(f"outdir must be one path, not {type(outdir).__name__}")
    return os.path.abspath(os.fsdecode(os.fspath(outdir)))


def expand_inputs(inputs: Iterable[PathLike], kinds: Sequence[str]) -> List[Tuple[str, str]]:
    """Each input as (path, kind): files as they are, %d patterns as "sequence", folders as
    their files of those kinds (sorted, not descending into subfolders). A path that is none of
    these comes back with kind "" so that it is reported."""
    out = []
    for path in _paths(inputs):
        if "png" in kinds and _files.is_sequence_pattern(path) and not os.path.exists(path):
            out.append((path, "sequence"))
        elif os.path.isdir(path):
            found = 0
            for name in sorted(os.listdir(path)):
                full = os.path.join(path, name)
                if name.startswith(".") or not os.path.isfile(full):
                    continue
                kind = _kind(full)
                if kind in kinds:
                    out.append((full, kind))
                    found += 1
            if not found:
                out.append((path, "folder"))
        else:
            out.append((path, _kind(path) if os.path.isfile(path) else ""))
    return out


def _stem(path: str, kind: str) -> str:
    name = os.path.basename(path)
    if kind == "sequence":
        name = _files._PATTERN.sub("", name)
        name = os.path.splitext(name)[0].rstrip("_-. ") or \
            os.path.basename(os.path.dirname(os.path.abspath(path))) or "sequence"
        return name
    return os.path.splitext(name)[0]


def _not_found(path: str, kind: str, kinds: Sequence[str]) -> str:
    names = " or ".join(k.upper() for k in kinds if k != "sequence")
    if kind == "folder":
        return f"{path}: a folder without {names} files"
    if not os.path.exists(path):
        return f"{path}: no such file"
    return f"{path}: not a {names} file"


# ---- running tasks ------------------------------------------------------------------------

def _reason(error: BaseException) -> str:
    text = str(error)
    name = type(error).__name__
    if isinstance(error, (InputError, zok.ZokError)):
        return text
    if name == "KilledWorker":
        return f"the workers running it were lost too often ({text})"
    if isinstance(error, ImportError) and "zok" in text:
        return (f"a worker cannot import the zok package ({text}): every worker needs it "
                "installed in its own Python")
    return f"{name}: {text}" if text else name


def _settle(item: Item, future) -> Optional[dict]:
    """The result of an item's last task into the item; None when it failed."""
    if future.status != "finished":
        item.status = "failed"
        item.reason = _reason(future.exception())
        return None
    result = future.result()
    if "failed" in result:
        item.status = "failed"
        item.reason = result["failed"]
        return None
    return result


def _run(client, planned, items, progress, started) -> List[str]:
    """Submits each job's chunks and join, follows them to the end and fills in the items.
    `planned` holds (item, job, chunk function, join function, [(first, count)]). Returns the
    workers lost during the run."""
    distributed = _distributed()

    chunk_of = {}
    join_of = {}
    futures = []
    frames_total = sum(sum(c for _, c in chunks) for _, _, _, _, chunks in planned)
    before = _worker_names(client)
    for item, job, chunk_fn, join_fn, chunks in planned:
        parts = []
        for first, count in chunks:
            f = client.submit(chunk_fn, _part_of(job, first, count), first, count, pure=False,
                              key=f"zok-{chunk_fn.__name__}-{uuid.uuid4().hex}")
            chunk_of[f.key] = count
            parts.append(f)
        j = client.submit(join_fn, _part_of(job, 0, 0), *parts, pure=False,
                          key=f"zok-{join_fn.__name__}-{uuid.uuid4().hex}")
        join_of[j.key] = item
        futures += parts + [j]
    # Every input counts, those refused before any task and those skipped as done among them,
    # so that the bar ends where the summary's total is.
    files_total = len(items)
    files_done = sum(1 for i in items if i.status in ("skipped", "failed"))
    frames_done = bytes_done = 0
    if progress and files_done:
        progress(Progress(files_done, files_total, 0, frames_total, 0,
                          time.perf_counter() - started))
    for future in distributed.as_completed(futures):
        if future.key in chunk_of:
            if future.status == "finished":
                frames_done += chunk_of[future.key]
                result = future.result()
                bytes_done += result.get("bytes") or sum(result.get("lengths", ()))
        else:
            item = join_of[future.key]
            files_done += 1
            result = _settle(item, future)
            if result is not None:
                item.status = "done"
                item.frames = result["frames"]
                item.bytes = result["bytes"]
                item.seconds = result["seconds"]
        future.release()
        if progress:
            progress(Progress(files_done, files_total, frames_done, frames_total, bytes_done,
                              time.perf_counter() - started))
    return sorted(before - _worker_names(client))


_PER_FRAME = ("files", "offsets")


def _part_of(job: dict, first: int, count: int) -> dict:
    """The job as one task needs it: the per-frame lists cut to its frames, so that what goes
    through the scheduler stays small however long the clip."""
    part = {k: v for k, v in job.items() if k not in _PER_FRAME + ("inputs",)}
    for k in _PER_FRAME:
        if k in job:
            part[k] = job[k][first:first + count]
    part["first"] = first
    return part


def _chunks(frames: int, chunk_frames: Optional[int], workers: int) -> List[Tuple[int, int]]:
    """Frame ranges of a job: `chunk_frames` each, or by default small enough that a clip
    alone keeps every worker busy to the end (at most 32 frames)."""
    size = _count(chunk_frames, "chunk_frames") or max(
        1, min(32, math.ceil(frames / (8 * max(1, workers)))))
    return [(first, min(size, frames - first)) for first in range(0, frames, size)]


def _capacity(width: int, height: int, bpp, capacity, bitrate, rate) -> int:
    """Bytes per frame, chosen as the zok command chooses them."""
    if capacity is not None:
        size = float(capacity)
    elif bitrate is not None:
        if not rate:
            raise InputError("bitrate needs a frame rate: give fps (the input has none)")
        size = bitrate * 1e6 / 8.0 / (rate[0] / rate[1])
    else:
        size = (4.0 if bpp is None else bpp) * width * height / 8.0
    minimum = zok.minimum_capacity(width, height)
    if size < minimum:
        raise InputError(f"a capacity of {math.floor(size)} bytes per frame is below the "
                         f"minimum of {minimum} bytes for {width}x{height} (header + 16 bytes "
                         f"per macroblock, {minimum * 8 / (width * height):.2f} bits per pixel)")
    return int(min(size, zok.MAX_FRAME_BYTES))


def _positive(value, name: str, integral: bool = False):
    """A rate option: a finite number above 0 (a whole one for `integral`, where an integral
    float such as 3.5e5 is taken), else TypeError / ValueError naming it."""
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number, not {type(value).__name__}")
    if not math.isfinite(value) or value <= 0:
        raise ValueError(f"{name} must be a finite number above 0, not {value}")
    if integral:
        if value != int(value):
            raise ValueError(f"{name} must be a whole number of bytes, not {value}")
        return int(value)
    return float(value)


def _rate(fps) -> Optional[Tuple[int, int]]:
    if fps is None:
        return None
    if isinstance(fps, tuple):
        return fps
    from fractions import Fraction

    f = Fraction(str(fps)).limit_denominator(1000000)
    if f <= 0:
        raise ValueError(f"fps must be positive, not {fps}")
    return (f.numerator, f.denominator)


def _claim(outputs: Dict[str, str], output: str, source: str) -> None:
    if output in outputs:
        raise InputError(f"{source}: its output {output} is also the output of {outputs[output]}")
    outputs[output] = source


# ---- encode -------------------------------------------------------------------------------

def encode(inputs: Iterable[PathLike], outdir: PathLike, *, bpp: Optional[float] = None,
           capacity: Optional[int] = None, bitrate: Optional[float] = None, fps=None,
           quality: int = 4, frame_dct: bool = False, tune: str = "default",
           force: bool = False, chunk_frames: Optional[int] = None, client=None,
           scheduler: Optional[str] = None, workers: Optional[int] = None,
           progress: Optional[Callable[[Progress], None]] = None, wait: float = 60.0) -> Report:
    """Encodes each input (a PNG, a %d PNG sequence, a Y4M clip, or a folder of PNG and Y4M
    files, each of which is one input) into OUTDIR/NAME.zok, byte for byte what
    ``zok encode INPUT -o OUTDIR/NAME.zok`` with the same rate options writes, with the
    SHA-256 manifest NAME.zok.sha256 beside it (and NAME.zok.y4mtags for a Y4M clip with
    tags). The rate is one of `bpp` (default 4), `capacity` (bytes per frame) or `bitrate`
    (Mbit/s, with the clip's frame rate or `fps`). `tune` is "default" (zok.encode's frames)
    or "quality" (the tuned encode, ``zok encode --tune quality``). Long clips are encoded in
    chunks of frames on several workers and joined in order. `wait` is how long to wait for a
    first worker."""
    if isinstance(quality, bool) or not isinstance(quality, numbers.Integral):
        raise TypeError(f"quality must be a whole number 4..19, not {type(quality).__name__}")
    if not 4 <= quality <= 19:
        raise ValueError(f"quality must be 4..19, not {quality}")
    if tune not in TUNINGS:
        raise ValueError(f"tune must be 'default' or 'quality', not {tune!r}")
    if sum(x is not None for x in (bpp, capacity, bitrate)) > 1:
        raise ValueError("give only one of capacity, bitrate and bpp")
    bpp = _positive(bpp, "bpp")
    capacity = _positive(capacity, "capacity", integral=True)
    bitrate = _positive(bitrate, "bitrate")
    rate = _rate(fps)
    _count(chunk_frames, "chunk_frames")
    _cluster_options(workers, wait)
    paths = _paths(inputs)
    started = time.perf_counter()
    outdir = _outdir(outdir)
    os.makedirs(outdir, exist_ok=True)
    run = "r" + uuid.uuid4().hex[:12]
    settings = {"quality": quality, "frame_dct": frame_dct, "tune": tune}
    items: List[Item] = []
    plans = []
    outputs: Dict[str, str] = {}
    with _client(client, scheduler, workers, wait) as c:
        n_workers = _worker_count(c)
        started = time.perf_counter()  # the work, not the cluster's start-up
        for path, kind in expand_inputs(paths, ("png", "y4m", "sequence")):
            item = Item(path, None, "failed")
            items.append(item)
            try:
                if kind not in ("png", "y4m", "sequence"):
                    raise InputError(_not_found(path, kind, ("png", "y4m")))
                output = os.path.join(outdir, _stem(path, kind) + ".zok")
                _claim(outputs, output, path)
                item.output = output
                job = {"output": output, "run": run, "settings": settings}
                clip_rate = rate
                if kind == "y4m":
                    header, offsets = _files.index_y4m(path)
                    width, height = header.width, header.height
                    job.update(kind="y4m", path=path, offsets=offsets, inputs=[path])
                    clip_rate = rate or header.rate
                    job["tags"] = _files.stream_tags(rate=clip_rate, interlace=header.interlace,
                                                     aspect=header.aspect)
                    frames = len(offsets)
                else:
                    files = [path] if kind == "png" else _files.sequence_files(path)
                    width, height, depth = _files.png_header(files[0])
                    # The colours the RGB is read with, as the zok command records them; a
                    # 16-bit first picture makes the sequence one of 16-bit pictures.
                    matrix = 709 if height >= 720 else 601
                    job.update(kind="png", files=files, inputs=files, deep=depth == 16,
                               matrix=matrix, range="full",
                               tags=_files.stream_tags(rate=rate, matrix=matrix, range="full"))
                    frames = len(files)
                try:
                    zok.format_id(width, height)
                except ValueError as e:
                    raise InputError(f"{path}: {e}") from None
                try:
                    job["capacity"] = _capacity(width, height, bpp, capacity, bitrate,
                                                clip_rate)
                except InputError as e:
                    raise InputError(f"{path}: {e}") from None
                job.update(width=width, height=height)
                item.pixels = width * height
                job["made_with"] = _files.settings_line(job["capacity"], quality, frame_dct,
                                                         tune)
                if not force and _files.output_is_complete(output, job["inputs"],
                                                           job["made_with"]):
                    listed = _files.read_manifest(_files.manifest_path(output)) or []
                    item.status, item.frames = "skipped", len(listed)
                    item.bytes = sum(e.length for e in listed)
                    continue
                plans.append((item, job, _work.encode_chunk, _work.join_encode,
                              _chunks(frames, chunk_frames, n_workers)))
                item.status = "running"
            except (InputError, OSError) as e:
                item.reason = str(e)
        _files.remove_stale([i.output for i in items if i.output], run)
        try:
            lost = _run(c, plans, items, progress, started)
        finally:
            _files.remove_temporaries(outdir, run)
    return Report("encode", items, time.perf_counter() - started, n_workers, lost)


# ---- proxies ------------------------------------------------------------------------------

def _zok_inputs(inputs) -> Tuple[List[Item], List[Tuple[Item, str]]]:
    items, found = [], []
    for path, kind in expand_inputs(inputs, ("zok",)):
        item = Item(path, None, "failed")
        items.append(item)
        if kind != "zok":
            item.reason = _not_found(path, kind, ("zok",))
        else:
            found.append((item, path))
    return items, found


def proxies(inputs: Iterable[PathLike], outdir: PathLike, *, size: str = "quarter",
            y4m: bool = False, force: bool = False, chunk_frames: Optional[int] = None,
            client=None, scheduler: Optional[str] = None, workers: Optional[int] = None,
            progress: Optional[Callable[[Progress], None]] = None, wait: float = 60.0) -> Report:
    """Decodes every frame of every .zok input (files, or folders of them) at `size` ("half",
    "quarter", "eighth", "first-field" or "second-field"): PNG files
    OUTDIR/NAME/NAME-SIZE-000000.png ... (item.output names them NNNNNN), or with `y4m` one OUTDIR/NAME-SIZE.y4m per clip
    (4:2:2, 8 bits, with the frame rate and tags kept beside the .zok file). "first_field"
    and "second_field", zok.decode's spellings, are taken too."""
    if not isinstance(size, str) or size not in _SIZE_NAMES:
        raise ValueError(f"size must be one of {', '.join(PROXY_SIZES)}, not {size!r}")
    size = _SIZE_NAMES[size]
    _count(chunk_frames, "chunk_frames")
    _cluster_options(workers, wait)
    paths = _paths(inputs)
    started = time.perf_counter()
    outdir = _outdir(outdir)
    os.makedirs(outdir, exist_ok=True)
    run = "r" + uuid.uuid4().hex[:12]
    items, found = _zok_inputs(paths)
    plans = []
    folders = {outdir}
    outputs: Dict[str, str] = {}
    with _client(client, scheduler, workers, wait) as c:
        n_workers = _worker_count(c)
        started = time.perf_counter()  # the work, not the cluster's start-up
        for item, path in found:
            try:
                stem = os.path.splitext(os.path.basename(path))[0]
                try:
                    with zok.open(path) as f:
                        frames = len(f)
                        if frames == 0:
                            raise InputError(f"{path}: no frame in the file")
                        first = zok.info(f[0])
                except zok.ZokError as e:
                    raise InputError(str(e)) from None
                item.pixels = first.width * first.height
                job = {"path": path, "size": PROXY_SIZES[size], "y4m": y4m, "run": run,
                       "force": force}
                # The facts the zok command takes from the tags beside the file.
                tags = _files.read_stream_tags(path + ".y4mtags")
                aspect = tags.get("aspect") or (0, 0)
                if size == "half":
                    aspect = (aspect[0] * 2, aspect[1])
                if y4m:
                    output = os.path.join(outdir, f"{stem}-{size}.y4m")
                    job.update(rate=tags.get("rate") or (30000, 1001), aspect=aspect,
                               interlace="p" if "field" in size else
                               tags.get("interlace") or "p")
                    done = _files.newer(output, path)
                else:
                    folder = os.path.join(outdir, stem)
                    os.makedirs(folder, exist_ok=True)
                    folders.add(folder)
                    output = os.path.join(folder, f"{stem}-{size}-")
                    if aspect[0] > 0 and aspect[1] > 0:
                        g = math.gcd(*aspect)
                        png_aspect = (aspect[0] // g, aspect[1] // g)
                    else:
                        png_aspect = (2, 1) if size == "half" else (1, 1)
                    job.update(matrix=tags.get("matrix"), range=tags.get("range") or "full",
                               png_aspect=png_aspect)
                    done = all(_files.newer(f"{output}{i:06d}.png", path)
                               for i in range(frames))
                _claim(outputs, output, path)
                item.output = output + "NNNNNN.png" if not y4m else output
                job["output"] = output
                if done and not force:
                    item.status, item.frames = "skipped", frames
                    item.bytes = os.path.getsize(path)
                    continue
                plans.append((item, job, _work.proxy_chunk, _work.join_proxies,
                              _chunks(frames, chunk_frames, n_workers)))
                item.status = "running"
            except (InputError, OSError) as e:
                item.reason = str(e)
        _files.remove_stale([i.output[:-len("NNNNNN.png")] if i.output.endswith("NNNNNN.png")
                             else i.output for i in items if i.output], run)
        try:
            lost = _run(c, plans, items, progress, started)
        finally:
            for folder in folders:
                _files.remove_temporaries(folder, run)
    return Report("proxies", items, time.perf_counter() - started, n_workers, lost)


# ---- check --------------------------------------------------------------------------------

def check(inputs: Iterable[PathLike], *, client=None, scheduler: Optional[str] = None,
          workers: Optional[int] = None,
          progress: Optional[Callable[[Progress], None]] = None, wait: float = 60.0) -> Report:
    """Reads every frame of every .zok input through the checked layer (magic, format, slice
    table, length and a full decode) and compares it with the SHA-256 manifest beside the file
    when there is one. A file with any problem gets status "damaged", its problems as
    (frame, byte offset, what) and the number of frames concerned in damaged_frames. A flipped
    bit inside a slice still decodes to some picture: only the manifest tells that such a frame
    changed."""
    distributed = _distributed()

    _cluster_options(workers, wait)
    paths = _paths(inputs)
    started = time.perf_counter()
    items, found = _zok_inputs(paths)
    with _client(client, scheduler, workers, wait) as c:
        n_workers = _worker_count(c)
        before = _worker_names(c)
        started = time.perf_counter()  # the work, not the cluster's start-up
        futures = {}
        submitted = []
        for item, path in found:
            f = c.submit(_work.check_file, path, pure=False,
                         key=f"zok-check-{uuid.uuid4().hex}")
            futures[f.key] = item
            submitted.append(f)
            item.status = "running"
        done = len(items) - len(found)
        frames = 0
        size = 0
        for future in distributed.as_completed(submitted):
            item = futures[future.key]
            done += 1
            r = _settle(item, future)
            if r is not None:
                item.frames, item.bytes, item.seconds = r["frames"], r["bytes"], r["seconds"]
                item.problems = r["problems"]
                item.manifest = r["manifest"]
                item.damaged_frames = r["damaged_frames"]
                item.status = "damaged" if r["problems"] else "done"
                frames += r["frames"]
                size += r["bytes"]
            future.release()
            if progress:
                progress(Progress(done, len(items), frames, 0, size,
                                  time.perf_counter() - started))
        lost = sorted(before - _worker_names(c))
    return Report("check", items, time.perf_counter() - started, n_workers, lost)
