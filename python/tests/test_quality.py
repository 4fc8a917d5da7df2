# SPDX-License-Identifier: BSD-2-Clause
"""The quality figures of ``zok compare`` against an independent numpy computation, and the
rate-distortion plot of ``zok rd``."""

import json
import subprocess
import xml.etree.ElementTree as ET

import numpy as np
import pytest

W, H = 160, 120


def _gaussian_filter_valid(x):
    t = np.arange(-5, 6)
    taps = np.exp(-(t * t) / (2 * 1.5 * 1.5))
    taps /= taps.sum()
    # "valid" positions only, rows then columns
    across = np.stack([x[:, i:i + x.shape[1] - 10] for i in range(11)], 0)
    across = np.tensordot(taps, across, axes=1)
    down = np.stack([across[i:i + across.shape[0] - 10, :] for i in range(11)], 0)
    return np.tensordot(taps, down, axes=1)


def _ssim_terms(a, b, peak):
    c1, c2 = (0.01 * peak) ** 2, (0.03 * peak) ** 2
    a = a.astype(np.float64)
    b = b.astype(np.float64)
    if min(a.shape) <= 10:  # smaller than the window: one window of its own size
        mx, my = a.mean(), b.mean()
        vx, vy = a.var(), b.var()
        cxy = ((a - mx) * (b - my)).mean()
        cs = (2 * cxy + c2) / (vx + vy + c2)
        return float((2 * mx * my + c1) / (mx * mx + my * my + c1) * cs), float(cs)
    mx, my = _gaussian_filter_valid(a), _gaussian_filter_valid(b)
    vx = _gaussian_filter_valid(a * a) - mx * mx
    vy = _gaussian_filter_valid(b * b) - my * my
    cxy = _gaussian_filter_valid(a * b) - mx * my
    cs = (2 * cxy + c2) / (vx + vy + c2)
    lum = (2 * mx * my + c1) / (mx * mx + my * my + c1)
    return float((lum * cs).mean()), float(cs.mean())


def _ms_ssim(a, b, peak):
    weights = [0.0448, 0.2856, 0.3001, 0.2363, 0.1333]
    a = a.astype(np.float64)
    b = b.astype(np.float64)
    value = 1.0
    for scale, weight in enumerate(weights):
        whole, cs = _ssim_terms(a, b, peak)
        value *= max(whole if scale == 4 else cs, 0.0) ** weight
        h, w = a.shape[0] // 2 * 2, a.shape[1] // 2 * 2
        a = (a[0:h:2, 0:w:2] + a[0:h:2, 1:w:2] + a[1:h:2, 0:w:2] + a[1:h:2, 1:w:2]) / 4
        b = (b[0:h:2, 0:w:2] + b[0:h:2, 1:w:2] + b[1:h:2, 0:w:2] + b[1:h:2, 1:w:2]) / 4
    return value


def _psnr(a, b, peak):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 10 * np.log10(peak * peak / mse)


def _planes(seed, ten=False):
    rng = np.random.default_rng(seed)
    top = 1023 if ten else 255
    x = np.arange(W)[None, :]
    yy = np.arange(H)[:, None]
    scale = 4 if ten else 1
    y = np.clip(((x * 5 + yy * 3) % 200 + 20) * scale + rng.integers(-6, 7, (H, W)), 0, top)
    cb = np.clip((100 + x[:, : W // 2]) * scale + rng.integers(-3, 4, (H, W // 2)), 0, top)
    cr = np.clip((180 - yy) * scale + rng.integers(-3, 4, (H, W // 2)), 0, top)
    return [p.astype(np.uint16) for p in (y, cb, cr)]


def _write_y4m(path, planes, ten=False):
    head = f"YUV4MPEG2 W{W} H{H} F25:1 Ip C422{'p10' if ten else ''}\nFRAME\n".encode()
    dtype = "<u2" if ten else np.uint8
    path.write_bytes(head + b"".join(p.astype(dtype).tobytes() for p in planes))


@pytest.mark.parametrize("ten", [False, True])
def test_compare_figures_equal_an_independent_computation(tool, tmp_path, ten):
    a = _planes(1, ten)
    rng = np.random.default_rng(7)
    top = 1023 if ten else 255
    b = [np.clip(p.astype(np.int32) + rng.integers(-9, 10, p.shape), 0, top).astype(np.uint16)
         for p in a]
    _write_y4m(tmp_path / "a.y4m", a, ten)
    _write_y4m(tmp_path / "b.y4m", b, ten)
    out = subprocess.run([tool, "compare", "a.y4m", "b.y4m", "--json"], cwd=tmp_path,
                         capture_output=True, text=True, check=True).stdout
    got = json.loads(out)["frames"][0]
    peak = float(top)
    assert got["psnr_y"] == pytest.approx(_psnr(a[0], b[0], peak), abs=1e-9)
    assert got["psnr_cb"] == pytest.approx(_psnr(a[1], b[1], peak), abs=1e-9)
    assert got["psnr_cr"] == pytest.approx(_psnr(a[2], b[2], peak), abs=1e-9)
    assert got["ssim_y"] == pytest.approx(_ssim_terms(a[0], b[0], peak)[0], abs=1e-9)
    assert got["ms_ssim_y"] == pytest.approx(_ms_ssim(a[0], b[0], peak), abs=1e-9)
    assert 0 < got["ms_ssim_y"] < 1


def test_rd_plot_is_a_valid_svg_and_png_with_both_curves(tool, tmp_path):
    pytest.importorskip("matplotlib")
    _write_y4m(tmp_path / "a.y4m", _planes(3))
    run = subprocess.run([tool, "rd", "a.y4m", "-o", "rd.svg", "--bpp", "1:3:1"], cwd=tmp_path,
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    csv_text = (tmp_path / "rd.csv").read_text()
    codecs = {line.split(",")[1] for line in csv_text.splitlines()[1:]}
    svg = (tmp_path / "rd.svg").read_text()
    root = ET.fromstring(svg)
    assert root.tag.endswith("svg")
    # matplotlib keeps each text as a comment beside its glyphs; the curves by their colours
    assert "<!-- rate (bits per pixel) -->" in svg and "<!-- PSNR-Y (dB) -->" in svg
    assert "<!-- ZOK -->" in svg and "#1f5fbf" in svg
    assert "ZOK ceiling" in svg
    if "jpeg" in codecs:
        assert "<!-- JPEG 4:2:2 (same bytes) -->" in svg and "#d0542a" in svg
    png = (tmp_path / "rd.png").read_bytes()
    assert png[:8] == b"\x89PNG\r\n\x1a\n"


def _packed(planes):
    y, cb, cr = planes
    out = np.zeros((H, W, 2), dtype=np.uint16)
    out[..., 0] = y
    out[:, 0::2, 1] = cb
    out[:, 1::2, 1] = cr
    return out


@pytest.mark.parametrize("ten", [False, True])
def test_python_measures_equal_the_tools_figures(tool, tmp_path, ten):
    import zok

    a = _planes(11, ten)
    rng = np.random.default_rng(12)
    top = 1023 if ten else 255
    b = [np.clip(p.astype(np.int32) + rng.integers(-5, 6, p.shape), 0, top).astype(np.uint16)
         for p in a]
    _write_y4m(tmp_path / "a.y4m", a, ten)
    _write_y4m(tmp_path / "b.y4m", b, ten)
    out = subprocess.run([tool, "compare", "a.y4m", "b.y4m", "--json"], cwd=tmp_path,
                         capture_output=True, text=True, check=True).stdout
    figures = json.loads(out)["frames"][0]
    depth = 10 if ten else 8
    # the same code as the tool's: equal to the last bit
    assert zok.psnr(a[0], b[0], depth) == figures["psnr_y"]
    assert zok.psnr(a[1], b[1], depth) == figures["psnr_cb"]
    assert zok.ssim(a[0], b[0], depth) == figures["ssim_y"]
    assert zok.ms_ssim(a[0], b[0], depth) == figures["ms_ssim_y"]
    whole = zok.quality(_packed(a), _packed(b), depth)
    for key in ("psnr_y", "psnr_cb", "psnr_cr", "ssim_y", "ms_ssim_y"):
        assert whole[key] == figures[key], key
    assert zok.psnr(a[0], a[0], depth) == float("inf")


def test_python_measures_refuse_what_they_cannot_measure():
    import zok

    plane = np.zeros((16, 16), np.uint8)
    with pytest.raises(ValueError):
        zok.ssim(plane, np.zeros((16, 17), np.uint8))
    with pytest.raises(ValueError):
        zok.psnr(plane.astype(np.uint16) + 300, plane)  # above 255 at 8 bits
    with pytest.raises(TypeError):
        zok.psnr(plane.astype(np.float32), plane)
    with pytest.raises(ValueError):
        zok.ssim(np.zeros((2, 4, 4), np.uint8), np.zeros((2, 4, 4), np.uint8))
