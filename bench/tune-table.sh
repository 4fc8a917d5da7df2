#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The tuned encode against the default one through the zok tool, measured with `zok compare`:
# each photograph at 1.0, 1.5 and 2.0 bits per pixel with the default encode, then with
# --tune quality at the default frame's bytes, and the encode time of each (best of 5).
# usage: bench/tune-table.sh [BUILD_DIR] [TESTDATA_DIR]
set -euo pipefail
build=${1:-build/release}
data=${2:-$(dirname "$0")/../../shared/testdata}
zok=$build/tools/zok
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

best_ms() {  # best of five runs of the command, in milliseconds
  local best=999999 t
  for _ in 1 2 3 4 5; do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    t=$(((end - start) / 1000000))
    ((t < best)) && best=$t
  done
  echo "$best"
}

printf '%-22s %4s | %8s %6s %6s %6s %6s %5s | %8s %6s %6s %6s %6s %5s | %6s\n' \
  picture bpp default Y Cb Cr SSIM ms tuned Y Cb Cr SSIM ms dY
# SD crops (720x480 from the middle of the 1080p photographs and of hubble.png) through
# Debian's Python imaging library, and an interlaced picture: the two fields of water four
# pixels apart, as a moving camera gives them.
/usr/bin/python3 - "$data" "$work" <<'PY'
import sys
from PIL import Image
data, work = sys.argv[1], sys.argv[2]
def crop(name, out, w, h):
    im = Image.open(f"{data}/{name}").convert("RGB")
    x, y = (im.width - w) // 2, (im.height - h) // 2
    im.crop((x, y, x + w, y + h)).save(f"{work}/{out}")
crop("kite-1920x1080.png", "kite-720x480.png", 720, 480)
crop("water-1920x1080.png", "water-720x480.png", 720, 480)
crop("hubble.png", "hubble-720x480.png", 720, 480)
im = Image.open(f"{data}/water-1920x1080.png").convert("RGB")
moved = im.transform(im.size, Image.AFFINE, (1, 0, 4, 0, 1, 0))
out = im.copy()
for y in range(1, im.height, 2):
    out.paste(moved.crop((0, y, im.width, y + 1)), (0, y))
out.save(f"{work}/water-interlaced-1920x1080.png")
PY
for picture in "$data/kite-1920x1080.png" "$data/water-1920x1080.png" "$work/kite-720x480.png" \
  "$work/water-720x480.png" "$work/hubble-720x480.png" "$work/water-interlaced-1920x1080.png"; do
  for bpp in 1.0 1.5 2.0; do
    in=$picture
    "$zok" encode "$in" -o "$work/d.zok" --bpp "$bpp" -q
    bytes=$(stat -c %s "$work/d.zok")
    "$zok" encode "$in" -o "$work/t.zok" --capacity "$bytes" --tune quality -q
    tbytes=$(stat -c %s "$work/t.zok")
    d=$("$zok" compare "$in" "$work/d.zok" -q)
    t=$("$zok" compare "$in" "$work/t.zok" -q)
    dms=$(best_ms "$zok" encode "$in" -o "$work/x.zok" --capacity "$bytes" -q)
    tms=$(best_ms "$zok" encode "$in" -o "$work/x.zok" --capacity "$bytes" --tune quality -q)
    read -r dy dcb dcr ds <<<"$(sed -E 's/.*Y ([0-9.]+) Cb ([0-9.]+) Cr ([0-9.]+) dB, SSIM-Y ([0-9.]+).*/\1 \2 \3 \4/' <<<"$d")"
    read -r ty tcb tcr ts <<<"$(sed -E 's/.*Y ([0-9.]+) Cb ([0-9.]+) Cr ([0-9.]+) dB, SSIM-Y ([0-9.]+).*/\1 \2 \3 \4/' <<<"$t")"
    printf '%-22s %4s | %8s %6s %6s %6s %6s %5s | %8s %6s %6s %6s %6s %5s | %+6.2f\n' \
      "$(basename "$picture")" "$bpp" "$bytes" "$dy" "$dcb" "$dcr" "$ds" "$dms" "$tbytes" "$ty" "$tcb" "$tcr" \
      "$ts" "$tms" "$(echo "$ty - $dy" | bc)"
  done
done | tee "$work/table"
awk -F'|' '{ split($4, t, " "); n++; s += t[1] } END { if (n > 0) printf "mean PSNR-Y gain %+.3f dB\n", s / n }' "$work/table"
