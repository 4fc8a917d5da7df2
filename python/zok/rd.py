# SPDX-License-Identifier: BSD-2-Clause
"""Rate-distortion plots: quality against bits per pixel, one colour per codec.

``zok rd PICTURES -o rd.svg`` measures the points and calls this module to draw them;
``python3 -m zok.rd --csv rd.csv -o rd.svg rd.png`` draws the plot of a CSV that ``zok rd``
wrote. Each picture gets a panel of PSNR-Y (dB) against bits per pixel, with the ZOK and JPEG
curves and a dashed line where the picture's ZOK ceiling lies (the rate at which the finest
quantiser is reached and more capacity changes nothing).
"""

import argparse
import csv
import math
import os
import sys

__all__ = ["read_points", "plot"]

# One colour per codec, the same in every panel.
CODEC_STYLES = {
    "zok": {"color": "#1f5fbf", "marker": "o", "label": "ZOK"},
    "zok-tuned": {"color": "#2a9d3a", "marker": "s", "label": "ZOK (tuned)"},
    "jpeg": {"color": "#d0542a", "marker": "^", "label": "JPEG 4:2:2 (same bytes)"},
}


def _number(text):
    return math.inf if text == "inf" else float(text)


def read_points(csv_path):
    """The rows of a ``zok rd`` CSV as dictionaries with numbers where the columns hold them."""
    with open(csv_path, newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader(f))
    points = []
    for row in rows:
        point = dict(row)
        for key in ("target_bpp", "bpp", "psnr_y", "psnr_cb", "psnr_cr", "ssim_y", "ms_ssim_y",
                    "ceiling_bpp"):
            point[key] = _number(row[key])
        point["bytes"] = int(row["bytes"])
        points.append(point)
    if not points:
        raise ValueError(f"{csv_path} holds no points")
    return points


def plot(points, outputs, metric="psnr_y"):
    """Draws one panel per picture of `metric` against bits per pixel into each output file
    (the format from its extension: .svg, .png, .pdf)."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    pictures = list(dict.fromkeys(p["picture"] for p in points))
    columns = min(2, len(pictures))
    rows = (len(pictures) + columns - 1) // columns
    fig, axes = plt.subplots(rows, columns, figsize=(6.4 * columns, 4.6 * rows), squeeze=False)
    names = {"psnr_y": "PSNR-Y (dB)", "psnr_cb": "PSNR-Cb (dB)", "psnr_cr": "PSNR-Cr (dB)",
             "ssim_y": "SSIM-Y", "ms_ssim_y": "MS-SSIM-Y"}
    for index, picture in enumerate(pictures):
        ax = axes[index // columns][index % columns]
        mine = [p for p in points if p["picture"] == picture]
        for codec in dict.fromkeys(p["codec"] for p in mine):
            curve = sorted((p for p in mine if p["codec"] == codec), key=lambda p: p["bpp"])
            style = CODEC_STYLES.get(codec, {"color": None, "marker": "x", "label": codec})
            ys = [p[metric] for p in curve]
            ax.plot([p["bpp"] for p in curve], [y if math.isfinite(y) else float("nan") for y in ys],
                    color=style["color"], marker=style["marker"], markersize=4, linewidth=1.6,
                    label=style["label"])
        ceiling = mine[0]["ceiling_bpp"]
        if ceiling > 0 and math.isfinite(ceiling):
            ax.axvline(ceiling, color="#555555", linestyle="--", linewidth=1.2,
                       label=f"ZOK ceiling ({ceiling:.2f} bits/pixel)")
        ax.set_title(os.path.basename(picture))
        ax.set_xlabel("rate (bits per pixel)")
        ax.set_ylabel(names.get(metric, metric))
        ax.grid(True, alpha=0.3)
        ax.legend(loc="lower right", fontsize="small")
    for index in range(len(pictures), rows * columns):
        axes[index // columns][index % columns].set_visible(False)
    fig.suptitle("Quality against rate")
    fig.tight_layout()
    for output in outputs:
        fig.savefig(output, dpi=110)
    plt.close(fig)


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m zok.rd",
        description="Draws the rate-distortion plot of a CSV written by 'zok rd'.")
    parser.add_argument("--csv", required=True, help="the CSV of 'zok rd'")
    parser.add_argument("-o", "--output", nargs="+", required=True,
                        help="plot files to write (.svg, .png, .pdf)")
    parser.add_argument("--metric", default="psnr_y",
                        choices=["psnr_y", "psnr_cb", "psnr_cr", "ssim_y", "ms_ssim_y"])
    args = parser.parse_args(argv)
    try:
        plot(read_points(args.csv), args.output, args.metric)
    except (OSError, ValueError, KeyError) as e:
        print(f"zok.rd: {e}", file=sys.stderr)
        return 1
    except ImportError:
        print("zok.rd: matplotlib is needed for the plot (Debian: python3-matplotlib)",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
