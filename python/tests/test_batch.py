# SPDX-License-Identifier: BSD-2-Clause
"""zok.batch on Dask: outputs byte for byte the zok tool's, a cluster of separate scheduler and
worker processes, a worker killed in the middle of a run, broken inputs, reruns and check.

One two-worker LocalCluster (processes on 127.0.0.1) serves the tests of this module; Dask's
start-up takes seconds, the pictures are small and the clips short."""

import hashlib
import math
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import time
import zlib

import numpy as np
import pytest

import zok

distributed = pytest.importorskip("distributed")
from PIL import Image  # noqa: E402

from zok import batch  # noqa: E402
from zok.batch import _cli, _files  # noqa: E402

HOST = "127.0.0.1"


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host=HOST,
                                  dashboard_address=f"{HOST}:0",
                                  worker_dashboard_address=f"{HOST}:0") as cluster, \
            distributed.Client(cluster) as c:
        yield c


def picture(width, height, seed):
    """Gradients with noise and a moving edge: varied enough that every frame differs."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    rgb = np.stack([(x * 255 // width + seed * 17) % 256, (y * 255 // height), (x + y) % 256], 2)
    rgb = rgb + rng.integers(-20, 21, rgb.shape)
    rgb[:, (seed * 13) % width:] //= 2
    return np.clip(rgb, 0, 255).astype(np.uint8)


def save_png(path, array, mode=None):
    Image.fromarray(array, mode).save(path)
    return str(path)


def save_y4m(path, width, height, frames, seed=0, tags="F25:1 It A1:1", depth=8):
    rng = np.random.default_rng(seed)
    wide = depth > 8
    with open(path, "wb") as f:
        f.write(f"YUV4MPEG2 W{width} H{height} {tags} C{'422p10' if wide else '422'}\n".encode())
        for i in range(frames):
            base = picture(width, height, seed + i)[:, :, 0].astype(np.int32)
            y = base * 219 // 255 + 16
            c = base[:, ::2] // 2 + 64 + rng.integers(0, 8, (height, width // 2))
            planes = [y, c, 255 - c]
            if wide:
                data = b"".join((p * 4 + 1).astype("<u2").tobytes() for p in planes)
            else:
                data = b"".join(p.astype(np.uint8).tobytes() for p in planes)
            f.write(b"FRAME\n" + data)
    return str(path)


def save_png16_rgb(path, array16):
    """A 16-bit RGB PNG (which PIL does not write), one zlib stream of filter-0 rows."""
    height, width = array16.shape[:2]
    rows = b"".join(b"\0" + array16[y].astype(">u2").tobytes() for y in range(height))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 16,
                                                                    2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
    return str(path)


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    """A folder of good inputs of every kind: PNGs of several colour types (8-bit RGB, RGBA,
    grey, palette, 16-bit grey and RGB), a %d sequence, 8- and 10-bit Y4M clips."""
    root = tmp_path_factory.mktemp("inputs")
    folder = root / "folder"
    folder.mkdir()
    rgb = picture(320, 240, 1)
    save_png(folder / "rgb.png", rgb)
    save_png(folder / "rgba.png", np.dstack([rgb, rgb[:, :, :1]]))
    save_png(folder / "grey.png", rgb[:, :, 1])
    Image.fromarray(rgb).quantize(64).save(folder / "palette.png")
    grey16 = (picture(352, 288, 2)[:, :, 0].astype(np.uint16) * 257 +
              np.arange(352, dtype=np.uint16)[None, :])
    Image.fromarray(grey16.astype(np.uint16), "I;16").save(folder / "grey16.png")
    save_png16_rgb(folder / "rgb16.png", picture(320, 240, 8).astype(np.uint16) * 257 + 129)
    save_y4m(folder / "clip.y4m", 352, 288, 7)
    save_y4m(folder / "deep.y4m", 320, 240, 3, seed=5, tags="F30000:1001", depth=10)
    seq = root / "shot"
    seq.mkdir()
    for i in range(1, 8):
        save_png(seq / f"shot_{i:04d}.png", picture(320, 240, 10 + i))
    return {"folder": str(folder), "sequence": str(seq / "shot_%04d.png"), "root": root}


def tool_encode(tool, source, output, options):
    subprocess.run([tool, "encode", source, "-o", str(output), "-q"] + options, check=True)
    with open(output, "rb") as f:
        return f.read()


def expected_outputs(tool, inputs, tmp_path, options):
    """NAME.zok -> the tool's bytes for every input of the `inputs` fixture."""
    out = {}
    sources = [os.path.join(inputs["folder"], n) for n in sorted(os.listdir(inputs["folder"]))]
    for source in sources + [inputs["sequence"]]:
        name = batch._stem(source, "sequence" if "%" in source else "png") + ".zok"
        out[name] = tool_encode(tool, source, tmp_path / name, options)
    return out


def assert_manifest(path, data):
    """The manifest beside a .zok file lists each frame's offset, length and SHA-256."""
    entries = _files.read_manifest(path + ".sha256")
    offset = 0
    assert entries, path
    for i, e in enumerate(entries):
        info = zok.info(data[offset:])
        assert (e.frame, e.offset, e.length) == (i, offset, info.byte_count)
        assert e.sha256 == hashlib.sha256(data[offset:offset + e.length]).hexdigest()
        offset += e.length
    assert offset == len(data)


@pytest.mark.parametrize("options, kwargs", [
    (["--bpp", "3"], {"bpp": 3, "chunk_frames": 2}),
    (["--capacity", "30000", "--quality", "9", "--frame-dct"],
     {"capacity": 30000, "quality": 9, "frame_dct": True}),
    (["--bpp", "2", "--tune", "quality"], {"bpp": 2, "tune": "quality", "chunk_frames": 3}),
])
def test_outputs_match_the_tool(client, inputs, tool, tmp_path, options, kwargs):
    (tmp_path / "tool").mkdir()
    want = expected_outputs(tool, inputs, tmp_path / "tool", options)
    report = batch.encode([inputs["folder"], inputs["sequence"]], tmp_path / "out",
                          client=client, **kwargs)
    assert report.ok, [i.reason for i in report.failures]
    assert sorted(os.path.basename(i.output) for i in report.items) == sorted(want)
    for name, data in want.items():
        path = str(tmp_path / "out" / name)
        with open(path, "rb") as f:
            assert f.read() == data, name
        assert_manifest(path, data)
    # The stream tags go beside every file as the tool puts them (the rate and interlacing of a
    # clip, the colours that RGB pictures were read with).
    tags = sorted(n for n in os.listdir(tmp_path / "tool") if n.endswith(".y4mtags"))
    assert len(tags) == len(want)
    assert tags == sorted(n for n in os.listdir(tmp_path / "out") if n.endswith(".y4mtags"))
    for name in tags:
        assert (tmp_path / "out" / name).read_text() == (tmp_path / "tool" / name).read_text()


def test_16_bit_pngs_keep_their_precision_as_16_bit_ppm_does(client, inputs, tool, tmp_path):
    """A 16-bit PNG codes through the 10-bit layout to the frames that `zok encode` makes of the
    same samples in a 16-bit PPM or PGM, not to those of the picture rounded to 8 bits."""
    folder = inputs["folder"]
    grey16 = np.asarray(Image.open(os.path.join(folder, "grey16.png"))).astype(np.uint16)
    rgb16 = picture(320, 240, 8).astype(np.uint16) * 257 + 129  # as in the fixture
    for name, samples, tag in (("rgb16", rgb16, b"P6"), ("grey16", grey16, b"P5")):
        height, width = samples.shape[:2]
        ppm = tmp_path / f"{name}.pnm"
        ppm.write_bytes(tag + f" {width} {height} 65535\n".encode() +
                        samples.astype(">u2").tobytes())
        want = tool_encode(tool, str(ppm), tmp_path / f"{name}-ppm.zok", ["--bpp", "3"])
        report = batch.encode([os.path.join(folder, f"{name}.png")], tmp_path / "out", bpp=3,
                              client=client)
        assert report.ok, [i.reason for i in report.failures]
        assert (tmp_path / "out" / f"{name}.zok").read_bytes() == want, name
        rounded = ((samples.astype(np.uint32) * 255 + 32767) // 65535).astype(np.uint8)
        save_png(tmp_path / f"{name}-8.png", rounded)
        assert tool_encode(tool, str(tmp_path / f"{name}-8.png"), tmp_path / "8.zok",
                           ["--bpp", "3"]) != want, name
        read = zok._zok.read_picture(os.path.join(folder, f"{name}.png"), 601, "full")
        assert read.dtype == np.uint16 and read.shape == (height, width, 2)


def test_bitrate_takes_the_clips_frame_rate(client, inputs, tool, tmp_path):
    clip = os.path.join(inputs["folder"], "clip.y4m")
    want = tool_encode(tool, clip, tmp_path / "tool.zok", ["--bitrate", "4"])
    report = batch.encode([clip], tmp_path / "out", bitrate=4, client=client)
    assert report.ok
    assert (tmp_path / "out" / "clip.zok").read_bytes() == want
    # A PNG has no frame rate: the input fails with the reason, as in the tool.
    report = batch.encode([os.path.join(inputs["folder"], "rgb.png")], tmp_path / "out",
                          bitrate=4, client=client)
    assert not report.ok and "frame rate" in report.items[0].reason


def free_port():
    with socket.socket() as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


def test_run_on_a_scheduler_and_two_workers(inputs, tool, tmp_path):
    """dask-scheduler and two dask-worker processes on 127.0.0.1, the command line pointed at
    them with --scheduler (and check through DASK_SCHEDULER_ADDRESS)."""
    port = free_port()
    address = f"tcp://{HOST}:{port}"
    logs = open(tmp_path / "dask.log", "wb")
    # Every listening socket on 127.0.0.1, the status pages as well.
    # This Python's scheduler and workers, so that the workers import the package under test.
    dask = [sys.executable, "-m", "distributed.cli."]
    processes = [subprocess.Popen([dask[0], dask[1], dask[2] + "dask_scheduler", "--host", HOST,
                                   "--port", str(port), "--no-dashboard",
                                   "--dashboard-address", f"{HOST}:0"],
                                  stdout=logs, stderr=logs)]
    try:
        # No worker yet: the run says so after the wait instead of waiting forever.
        started = time.time()
        with pytest.raises(batch.ClusterError, match=f"{address} has no worker .waited 2 s"):
            batch.check([inputs["folder"]], scheduler=address, wait=2)
        assert time.time() - started < 45
        for _ in range(2):
            processes.append(subprocess.Popen(
                [dask[0], dask[1], dask[2] + "dask_worker", address, "--host", HOST,
                 "--nthreads", "1", "--nworkers", "1", "--no-dashboard",
                 "--dashboard-address", f"{HOST}:0"],
                stdout=logs, stderr=logs))
        with distributed.Client(address, timeout="60s") as c:
            c.wait_for_workers(2, timeout=60)
            assert len(c.scheduler_info()["workers"]) == 2
        command = [sys.executable, "-m", "zok.batch"]
        out = tmp_path / "out"
        r = subprocess.run(command + ["encode", inputs["folder"], inputs["sequence"], "-o",
                                      str(out), "--bpp", "2", "--scheduler", address],
                           capture_output=True, text=True)
        assert r.returncode == 0, r.stderr
        assert "on 2 workers" in r.stdout and "encoded" in r.stdout
        for source in (os.path.join(inputs["folder"], "clip.y4m"), inputs["sequence"]):
            name = batch._stem(source, "sequence" if "%" in source else "y4m") + ".zok"
            assert (out / name).read_bytes() == tool_encode(tool, source, tmp_path / name,
                                                            ["--bpp", "2"])
        data = bytearray((out / "clip.zok").read_bytes())
        data[len(data) // 2] ^= 0x5A
        (out / "clip.zok").write_bytes(bytes(data))
        env = dict(os.environ, DASK_SCHEDULER_ADDRESS=address)
        r = subprocess.run(command + ["check", str(out), "-q"], capture_output=True, text=True,
                           env=env)
        assert r.returncode == 1
        assert "clip.zok: frame " in r.stderr and r.stdout == ""

        # The command killed in the middle of a run: no final name holds a partial file, and
        # a second run finishes the work.
        clips = [save_y4m(tmp_path / f"long{i}.y4m", 720, 486, 16, seed=i) for i in range(2)]
        want = {f"long{i}.zok": tool_encode(tool, clips[i], tmp_path / f"long{i}.zok",
                                            ["--bpp", "2"]) for i in range(2)}
        out = tmp_path / "out2"
        run = command + ["encode"] + clips + ["-o", str(out), "--bpp", "2", "--chunk-frames",
                                              "1", "--scheduler", address, "-q"]
        killed = subprocess.Popen(run, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 60
        while time.time() < deadline and killed.poll() is None and not (
                out.exists() and any(n.startswith(".") for n in os.listdir(out))):
            time.sleep(0.005)
        killed.kill()
        killed.wait()
        for name in os.listdir(out):
            if name.endswith(".zok"):
                assert (out / name).read_bytes() == want[name]
        assert all(n.endswith(".zokbatch-tmp") for n in os.listdir(out) if n.startswith("."))
        assert subprocess.run(run).returncode == 0
        for name, data in want.items():
            assert (out / name).read_bytes() == data
        # The rerun finished the work and removed what the killed run left.
        assert [n for n in os.listdir(out) if n.startswith(".")] == []

        # Ctrl-C in the middle of a run: a short message, status 130, and the finished
        # outputs stay as they were.
        interrupted = subprocess.Popen(run + ["--force"], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.PIPE, text=True)
        deadline = time.time() + 60
        while time.time() < deadline and interrupted.poll() is None and not any(
                n.startswith(".") for n in os.listdir(out)):
            time.sleep(0.005)
        interrupted.send_signal(signal.SIGINT)
        err = interrupted.communicate(timeout=60)[1]
        assert interrupted.returncode == 130, err
        assert "interrupted" in err and "run the same command again" in err
        assert "Traceback" not in err, err
        for name, data in want.items():
            assert (out / name).read_bytes() == data

        # A worker whose Python lacks the package: the run stops with a short message.
        env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
        processes.append(subprocess.Popen(
            ["/usr/bin/python3", "-I", dask[1], dask[2] + "dask_worker", address, "--host",
             HOST, "--nthreads", "1", "--no-dashboard", "--dashboard-address", f"{HOST}:0"],
            stdout=logs, stderr=logs, env=env, cwd="/"))
        with distributed.Client(address, timeout="60s") as c:
            c.wait_for_workers(3, timeout=60)
        r = subprocess.run(command + ["check", str(out), "--scheduler", address],
                           capture_output=True, text=True)
        assert r.returncode == 1 and "Traceback" not in r.stderr, r.stderr
        assert "cannot import the zok package" in r.stderr
        assert "every worker needs it installed in its own Python" in r.stderr
    finally:
        for p in reversed(processes):
            p.terminate()
        for p in reversed(processes):
            try:
                p.wait(timeout=30)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        logs.close()


def test_a_killed_worker_loses_nothing(client, tool, tmp_path):
    """One worker process killed while the run has tasks left: the run completes, every
    output is the tool's and nothing is left under a temporary or partial name."""
    clips = [save_y4m(tmp_path / f"long{i}.y4m", 720, 486, 24, seed=i) for i in range(2)]
    pids = client.run(os.getpid)
    killed = []

    def kill_one(p):
        if not killed:
            busy = [w for w, keys in client.processing().items() if keys]
            victim = (busy or list(pids))[0]
            os.kill(pids[victim], signal.SIGKILL)
            killed.append(p.frames_total - p.frames_done)

    out = tmp_path / "out"
    report = batch.encode(clips, out, bpp=2, chunk_frames=2, client=client, progress=kill_one)
    assert killed and killed[0] > 0, "the kill came after the last task"
    assert report.ok, [i.reason for i in report.failures]
    # The lost worker is named in the report and in the summary.
    assert len(report.lost_workers) == 1
    assert f"1 worker lost during the run ({report.lost_workers[0]})" in _cli.summary(report)
    for clip in clips:
        name = os.path.basename(clip)[:-4] + ".zok"
        data = (out / name).read_bytes()
        assert data == tool_encode(tool, clip, tmp_path / name, ["--bpp", "2"])
        assert_manifest(str(out / name), data)
    assert sorted(os.listdir(out)) == sorted(
        n for c in clips for n in [os.path.basename(c)[:-4] + e
                                   for e in (".zok", ".zok.sha256", ".zok.y4mtags")])
    client.wait_for_workers(2, timeout=60)


def test_broken_inputs_fail_with_reasons_while_the_rest_completes(client, inputs, tool,
                                                                     tmp_path):
    good = os.path.join(inputs["folder"], "rgb.png")
    bad = tmp_path / "bad"
    bad.mkdir()
    (bad / "text.png").write_bytes(b"this is not a picture\n")
    save_png(bad / "odd.png", picture(300, 200, 3))
    whole = (tmp_path / "whole.png")
    save_png(whole, picture(320, 240, 4))
    (bad / "cut.png").write_bytes(whole.read_bytes()[:2000])
    clip = open(os.path.join(inputs["folder"], "clip.y4m"), "rb").read()
    (bad / "cutclip.y4m").write_bytes(clip[:len(clip) - 1000])
    (bad / "c411.y4m").write_bytes(b"YUV4MPEG2 W320 H240 F25:1 C411\nFRAME\n" + bytes(115200))
    mixed = tmp_path / "mixed"
    mixed.mkdir()
    save_png(mixed / "m0.png", picture(320, 240, 5))
    save_png(mixed / "m1.png", picture(352, 288, 6))
    save_png(mixed / "k0.png", picture(320, 240, 5))
    save_png16_rgb(mixed / "k1.png", picture(320, 240, 6).astype(np.uint16) * 257)
    cases = {  # input: words of the reason
        str(bad / "text.png"): "not a PNG",
        str(bad / "odd.png"): "300x200 is not a ZOK picture size",
        str(bad / "cut.png"): "PNG",
        str(bad / "cutclip.y4m"): "frame 6 (at byte",
        str(bad / "c411.y4m"): "C411 is not supported",
        str(mixed / "m%d.png"): "352x288 differs from the first picture's 320x240",
        str(mixed / "k%d.png"): "k1.png: a picture of another kind than the first (8-bit RGB)",
        str(tmp_path / "missing.png"): "no such file",
        str(bad / "rgb.png"): "is also the output of",  # the same name as the good one's
    }
    save_png(bad / "rgb.png", picture(320, 240, 7))
    out = tmp_path / "out"
    report = batch.encode([good] + list(cases) + [inputs["sequence"]], out, bpp=3,
                          chunk_frames=1, client=client)
    assert not report.ok
    by_input = {i.input: i for i in report.items}
    for source, words in cases.items():
        item = by_input[source]
        assert item.status == "failed" and words in item.reason, (source, item.reason)
        assert item.output is None or not os.path.exists(item.output)
    # The files are read by the zok command's own readers: the same words for the same fault.
    for source in [str(bad / n) for n in ("text.png", "cut.png", "cutclip.y4m", "c411.y4m",
                                          "odd.png")] + [str(mixed / "k%d.png")]:
        r = subprocess.run([tool, "encode", source, "-o", str(tmp_path / "t.zok"), "--bpp", "3"],
                           capture_output=True, text=True)
        assert r.returncode != 0
        said = r.stderr.strip().split("\n")[0].removeprefix("zok encode: ")
        said = said.split(" (supported")[0].split("; stopped there")[0]
        assert said in by_input[source].reason, (said, source)
    assert by_input[good].status == "done" and by_input[inputs["sequence"]].status == "done"
    assert (out / "rgb.zok").read_bytes() == tool_encode(tool, good, tmp_path / "r.zok",
                                                         ["--bpp", "3"])
    assert sorted(os.listdir(out)) == ["rgb.zok", "rgb.zok.sha256", "rgb.zok.y4mtags",
                                       "shot.zok", "shot.zok.sha256", "shot.zok.y4mtags"]


def test_a_rerun_skips_completed_work(client, inputs, tmp_path):
    out = tmp_path / "out"
    sources = [inputs["folder"], inputs["sequence"]]
    first = batch.encode(sources, out, bpp=3, client=client)
    assert first.ok
    times = {n: os.stat(out / n).st_mtime_ns for n in os.listdir(out)}
    again = batch.encode(sources, out, bpp=3, client=client)
    assert {i.status for i in again.items} == {"skipped"}
    assert again.totals()["frames"] == first.totals()["frames"]
    assert {n: os.stat(out / n).st_mtime_ns for n in os.listdir(out)} == times
    # An input newer than its output, and an output cut short, are done again.
    future = time.time() + 5
    os.utime(os.path.join(inputs["folder"], "rgb.png"), (future, future))
    with open(out / "clip.zok", "r+b") as f:
        f.truncate(1000)
    os.utime(out / "clip.zok", (future + 5, future + 5))
    third = batch.encode(sources, out, bpp=3, client=client)
    done = sorted(os.path.basename(i.input) for i in third.items if i.status == "done")
    assert done == ["clip.y4m", "rgb.png"]
    assert (out / "clip.zok").stat().st_size == first.items[
        [os.path.basename(i.input) for i in first.items].index("clip.y4m")].bytes
    forced = batch.encode(sources, out, bpp=3, force=True, client=client)
    assert {i.status for i in forced.items} == {"done"}
    # Other settings are other outputs, whatever the times say.
    other = batch.encode(sources, out, bpp=2, client=client)
    assert {i.status for i in other.items} == {"done"}
    assert other.totals()["bytes"] < forced.totals()["bytes"]
    tuned = batch.encode(sources, out, bpp=2, tune="quality", client=client)
    assert {i.status for i in tuned.items} == {"done"}


def test_check_finds_a_changed_frame_and_a_cut_file(client, inputs, tmp_path):
    out = tmp_path / "out"
    assert batch.encode([inputs["folder"], inputs["sequence"]], out, bpp=3, client=client).ok
    sound = batch.check([out], client=client)
    assert sound.ok and len(sound.items) == 9 and all(not i.problems for i in sound.items)
    # Bytes flipped inside a slice of frame 3 of the sequence: found only through the manifest.
    entries = _files.read_manifest(str(out / "shot.zok.sha256"))
    data = bytearray((out / "shot.zok").read_bytes())
    at = entries[3].offset + entries[3].length - 200
    data[at:at + 2] = bytes(b ^ 0xFF for b in data[at:at + 2])
    (out / "shot.zok").write_bytes(bytes(data))
    # The clip cut inside frame 5: the checked layer finds it, the manifest names the frame
    # it never reached.
    entries_clip = _files.read_manifest(str(out / "clip.zok.sha256"))
    with open(out / "clip.zok", "r+b") as f:
        f.truncate(entries_clip[5].offset + 100)
    report = batch.check([out], client=client)
    assert not report.ok
    damaged = {os.path.basename(i.input): i.problems for i in report.items if i.problems}
    assert set(damaged) == {"shot.zok", "clip.zok"}
    assert damaged["shot.zok"] == [(3, entries[3].offset,
                                    "changed: its bytes differ from the manifest's SHA-256")]
    frame, offset, what = damaged["clip.zok"][0]
    assert (frame, offset) == (5, entries_clip[5].offset) and "truncated" in what
    assert damaged["clip.zok"][1][:2] == (6, None)
    # One changed frame counts as one, the cut clip's last two as two: never the whole file.
    counts = {os.path.basename(i.input): i.damaged_frames for i in report.items if i.problems}
    assert counts == {"shot.zok": 1, "clip.zok": 2}
    assert "3 damaged, changed or missing frames in 2 files" in _cli.summary(report)
    row = next(line for line in _cli.summary(report).splitlines() if line.startswith("damaged"))
    assert row.split()[1:3] == ["2", "3"]
    # Without its manifest, the changed frame goes unseen (and the help says so).
    os.unlink(out / "shot.zok.sha256")
    assert not [i for i in batch.check([out / "shot.zok"], client=client).items if i.problems]


def test_proxies_match_the_tools_decode(client, inputs, tool, tmp_path):
    out = tmp_path / "out"
    clip = os.path.join(inputs["folder"], "clip.y4m")
    assert batch.encode([clip, inputs["sequence"]], out, bpp=3, client=client).ok
    cut = tmp_path / "cut.zok"
    cut.write_bytes((out / "shot.zok").read_bytes()[:-500])
    report = batch.proxies([out, cut], tmp_path / "px", size="quarter", chunk_frames=3,
                           client=client)
    assert [i.status for i in report.items] == ["done", "done", "failed"]
    assert "frame 6" in report.items[2].reason and "cut short" in report.items[2].reason
    assert report.totals("done")["frames"] == 14 and not (tmp_path / "px" / "cut").exists()
    subprocess.run([tool, "decode", str(out / "shot.zok"), "-o", str(tmp_path / "t%d.png"),
                    "--quarter", "-q"], check=True)
    for i in range(7):  # the tool's PNG writer: byte for byte the tool's files
        mine = tmp_path / "px" / "shot" / f"shot-quarter-{i:06d}.png"
        assert mine.read_bytes() == (tmp_path / f"t{i}.png").read_bytes(), i
        assert np.asarray(Image.open(mine)).shape == (120, 160, 3)
    # Half width: pixels twice as wide, as the tool marks them.
    assert batch.proxies([out / "shot.zok"], tmp_path / "px", size="half", client=client).ok
    subprocess.run([tool, "decode", str(out / "shot.zok"), "-o", str(tmp_path / "h%d.png"),
                    "--half", "-q"], check=True)
    assert (tmp_path / "px" / "shot" / "shot-half-000003.png").read_bytes() == \
        (tmp_path / "h3.png").read_bytes()
    for size, flag in (("half", ["--half"]), ("first-field", ["--field", "first"]),
                       ("second_field", ["--field", "second"])):
        report = batch.proxies([out / "clip.zok"], tmp_path / "px", size=size, y4m=True,
                               chunk_frames=2, client=client)
        assert report.ok
        subprocess.run([tool, "decode", str(out / "clip.zok"), "-o",
                        str(tmp_path / "t.y4m"), "-q"] + flag, check=True)
        assert (tmp_path / "px" / f"clip-{size.replace('_', '-')}.y4m").read_bytes() == \
            (tmp_path / "t.y4m").read_bytes()
    again = batch.proxies([out], tmp_path / "px", size="quarter", client=client)
    assert {i.status for i in again.items} == {"skipped"}


@pytest.mark.parametrize("call, error, message", [
    (lambda out: batch.encode(123, out), TypeError, "a path or an iterable of paths, not int"),
    (lambda out: batch.encode([b"a.png", 7], out), TypeError, "paths (str or os.PathLike), not int"),
    (lambda out: batch.check(None), TypeError, "a path or an iterable of paths"),
    (lambda out: batch.encode([], [out]), TypeError, "outdir must be one path"),
    (lambda out: batch.encode([], out, workers=-2), ValueError, "workers must be at least 1"),
    (lambda out: batch.encode([], out, workers=0), ValueError, "workers must be at least 1"),
    (lambda out: batch.check([], workers=1.5), TypeError, "workers must be a whole number"),
    (lambda out: batch.encode([], out, chunk_frames=0), ValueError,
     "chunk_frames must be at least 1"),
    (lambda out: batch.proxies([], out, chunk_frames=0), ValueError,
     "chunk_frames must be at least 1"),
    (lambda out: batch.encode([], out, bpp=math.nan), ValueError, "bpp must be a finite number"),
    (lambda out: batch.encode([], out, bpp=math.inf), ValueError, "bpp must be a finite number"),
    (lambda out: batch.encode([], out, bpp=-1), ValueError, "bpp must be a finite number above 0"),
    (lambda out: batch.encode([], out, capacity=0), ValueError, "capacity must be a finite"),
    (lambda out: batch.encode([], out, capacity=3.5), ValueError, "a whole number of bytes"),
    (lambda out: batch.encode([], out, bitrate=math.inf), ValueError, "bitrate must be a finite"),
    (lambda out: batch.encode([], out, quality=4.5), TypeError, "quality must be a whole number"),
    (lambda out: batch.proxies([], out, size="double"), ValueError, "size must be one of"),
    (lambda out: batch.encode([], out, tune="fast"), ValueError,
     "tune must be 'default' or 'quality'"),
    (lambda out: batch.encode([], out, wait=0), ValueError, "wait must be a positive number"),
])
def test_arguments_are_refused_before_any_work(tmp_path, call, error, message):
    with pytest.raises(error) as caught:
        call(tmp_path / "out")
    assert message in str(caught.value)
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("words", [
    ["encode", "x.png", "-o", "out", "--bpp", "nan"],
    ["encode", "x.png", "-o", "out", "--bpp", "inf"],
    ["encode", "x.png", "-o", "out", "--bpp", "-1"],
    ["encode", "x.png", "-o", "out", "--capacity", "0"],
    ["encode", "x.png", "-o", "out", "--bitrate", "nan"],
    ["encode", "x.png", "-o", "out", "--tune", "fast"],
    ["check", "x.zok", "--workers", "0"],
    ["proxies", "x.zok", "-o", "out", "--size", "half", "--chunk-frames", "0"],
    ["check", "x.zok", "--wait", "-1"],
])
def test_command_line_mistakes_exit_2(tmp_path, monkeypatch, capsys, words):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(SystemExit) as caught:
        _cli.main(words)
    assert caught.value.code == 2 and "Traceback" not in capsys.readouterr().err
    assert os.listdir(tmp_path) == []


def test_one_path_and_relative_paths_resolve_here(client, inputs, tmp_path, monkeypatch, tool):
    """A path given as one string is one input, and relative paths are this process's: the
    workers, whose folder is another, get them made absolute."""
    monkeypatch.chdir(tmp_path)
    shutil.copy(os.path.join(inputs["folder"], "rgb.png"), "p1.png")
    assert all(folder != str(tmp_path) for folder in client.run(os.getcwd).values())
    report = batch.encode("p1.png", "out", bpp=3, client=client)
    assert [i.status for i in report.items] == ["done"]
    assert report.items[0].output == str(tmp_path / "out" / "p1.zok")
    assert (tmp_path / "out" / "p1.zok").read_bytes() == tool_encode(
        tool, "p1.png", tmp_path / "t.zok", ["--bpp", "3"])
    checked = batch.check("out/p1.zok", client=client)
    assert [(i.input, i.status) for i in checked.items] == [(str(tmp_path / "out" / "p1.zok"),
                                                            "done")]
    proxies = batch.proxies(pathlib_path("out/p1.zok"), "px", size="first_field", client=client)
    assert proxies.ok and (tmp_path / "px" / "p1" / "p1-first-field-000000.png").exists()


def pathlib_path(text):
    import pathlib

    return pathlib.Path(text)


def test_a_worker_that_cannot_see_a_path_names_it(client, inputs, tmp_path):
    """An output folder that exists here but not where the workers run: each input fails with
    the folder named (simulated by removing it after the inputs were listed)."""
    out = tmp_path / "gone"
    sources = [os.path.join(inputs["folder"], "rgb.png"), os.path.join(inputs["folder"],
                                                                       "clip.y4m")]

    # The folder disappears once the inputs are listed, before the first task writes.
    real = batch._files.remove_stale

    def remove_stale(outputs, run):
        real(outputs, run)
        shutil.rmtree(out, ignore_errors=True)

    batch._files.remove_stale = remove_stale
    try:
        report = batch.encode(sources, out, bpp=3, client=client)
    finally:
        batch._files.remove_stale = real
    assert [i.status for i in report.items] == ["failed", "failed"]
    for item in report.items:
        assert item.reason.startswith(f"{out}: no such folder on worker tcp://127.0.0.1:"), \
            item.reason
        assert "every worker needs the same files at the same paths" in item.reason


def test_without_distributed_a_short_message_says_what_to_install(monkeypatch, capsys,
                                                                   tmp_path):
    monkeypatch.setitem(sys.modules, "distributed", None)  # as if it were not installed
    assert _cli.main(["check", str(tmp_path)]) == 1
    err = capsys.readouterr().err
    assert "install python3-distributed" in err and "zok[batch]" in err
    assert "Traceback" not in err
    with pytest.raises(batch.ClusterError, match="Dask's distributed"):
        batch.encode([], tmp_path / "out")


def test_matroska_files_are_checked_and_decoded_as_the_tool_reads_them(client, inputs, tool,
                                                                       tmp_path):
    out = tmp_path / "out"
    assert batch.encode([os.path.join(inputs["folder"], "clip.y4m")], out, bpp=3,
                        client=client).ok
    mkv = tmp_path / "mkv" / "clip.mkv"
    mkv.parent.mkdir()
    subprocess.run([tool, "remux", str(out / "clip.zok"), "-o", str(mkv), "-q"], check=True)
    report = batch.check([mkv.parent], client=client)
    assert [(i.status, i.frames) for i in report.items] == [("done", 7)]
    proxies = batch.proxies([mkv], tmp_path / "px", size="quarter", client=client)
    assert proxies.ok and len(os.listdir(tmp_path / "px" / "clip")) == 7
    # A changed byte in the fourth cluster: its CRC-32 names it, the three before are sound.
    with zok.open(mkv) as clip:
        at = clip.offset(3) + 50
    data = bytearray(mkv.read_bytes())
    data[at] ^= 1
    mkv.write_bytes(bytes(data))
    report = batch.check([mkv], client=client)
    item = report.items[0]
    assert item.status == "damaged" and item.frames == 3 and item.damaged_frames == 1
    assert item.problems[0][0] == 3 and "CRC" in item.problems[0][2]


def test_the_command_lists_each_failed_input_on_one_line(inputs, tmp_path):
    """On the command's own LocalCluster: one line per failed input (those refused while the
    inputs are listed and those that fail on a worker), none of Dask's task reports in
    between, and the summary counts every input."""
    (tmp_path / "bad.png").write_bytes(b"not a picture\n")
    whole = open(os.path.join(inputs["folder"], "rgb.png"), "rb").read()
    (tmp_path / "cut.png").write_bytes(whole[:len(whole) // 2])  # its header reads fine
    samples = np.full(320 * 240 * 2, 512, "<u2")
    samples[5] = 1100  # beyond 10 bits: the worker refuses the frame, as the tool does
    (tmp_path / "wide.y4m").write_bytes(b"YUV4MPEG2 W320 H240 F25:1 C422p10\nFRAME\n" +
                                        samples.tobytes())
    good = os.path.join(inputs["folder"], "rgb.png")
    names = ["bad.png", "cut.png", "wide.y4m"]
    r = subprocess.run([sys.executable, "-m", "zok.batch", "encode"] +
                       [str(tmp_path / n) for n in names] + [good, "-o", str(tmp_path / "out"),
                                                             "--workers", "1"],
                       capture_output=True, text=True)
    assert r.returncode == 1
    lines = r.stderr.strip().splitlines()
    assert len(lines) == 3 and all(line.startswith("zok.batch: failed: ") for line in lines), \
        r.stderr
    assert f"{tmp_path / 'bad.png'}: not a PNG file" in lines[0]
    assert f"{tmp_path / 'cut.png'}: " in lines[1]
    assert "wide.y4m: frame 0 holds the sample 1100, outside the 10-bit range" in lines[2]
    rows = {line.split()[0]: line.split()[1:3] for line in r.stdout.splitlines()[1:5]}
    assert rows["encoded"] == ["1", "1"] and rows["failed"][0] == "3"
    assert rows["total"][0] == "4"
