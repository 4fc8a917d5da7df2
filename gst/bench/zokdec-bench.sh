#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Decoding speed of zokdec in a pipeline against the library's single-call rate:
#   filesrc ! zokparse ! zokdec threads=T ! fakesink sync=false
# on a 1920x1080 stream, against `zok bench`'s full-size decode of the same frame. Prints ms
# per frame for threads=1, 2 and 4 (the median of RUNS runs), and the ratios the speed
# targets name: threads=1 against zok bench, threads=4 against threads=1.
# Usage: gst/bench/zokdec-bench.sh [BUILD_DIR] [PICTURE.png]
#   BUILD_DIR defaults to build/release; PICTURE to the shared 1920x1080 kite photograph,
#   else the tool's built-in test picture. FRAMES (default 200), BPP (default 3) and RUNS
#   (default 5) come from the environment.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
picture=${2:-$root/../shared/testdata/kite-1920x1080.png}
frames=${FRAMES:-200} bpp=${BPP:-3} runs=${RUNS:-5}
zok=$build/tools/zok
[ -x "$zok" ] || { echo "no $zok: build the release preset first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GST_PLUGIN_PATH=$build/gst/plugin GST_REGISTRY=$work/registry.bin

# One frame, repeated: every frame of the stream costs what zok bench's frame costs.
if [ -f "$picture" ]; then
  "$zok" encode "$picture" -o "$work/one.zok" --bpp "$bpp" --quiet
  bench_input=("$picture")
else
  echo "no $picture: using the built-in test picture"
  "$zok" bench --size 1920x1080 --bpp "$bpp" --time 0.01 >/dev/null
  gst-launch-1.0 -q videotestsrc num-buffers=1 pattern=smpte \
    ! video/x-raw,format=YUY2,width=1920,height=1080 ! zokenc bpp="$bpp" \
    ! filesink location="$work/one.zok"
  bench_input=()
fi
for ((i = 0; i < frames; ++i)); do cat "$work/one.zok"; done >"$work/stream.zok"

median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

# zok bench: the full-size YUY2 decode of one call, ms per frame.
library_ms=$(for ((r = 0; r < runs; ++r)); do
  "$zok" bench "${bench_input[@]}" --bpp "$bpp" --time 0.3 |
    awk '/^decode/ {d = 1} d && $2 == "full" {print $4; exit}'
done | median)

pipeline_ms() {
  for ((r = 0; r < runs; ++r)); do
    gst-launch-1.0 filesrc location="$work/stream.zok" ! zokparse ! zokdec threads="$1" \
      ! fakesink sync=false |
      awk -v n="$frames" '/Execution ended after/ {
        split($4, t, ":"); print (t[1] * 3600 + t[2] * 60 + t[3]) * 1000 / n }'
  done | median
}
t1=$(pipeline_ms 1)
t2=$(pipeline_ms 2)
t4=$(pipeline_ms 4)

printf 'stream: %d frames of %s at %s bits per pixel (%d bytes per frame)\n' "$frames" \
  "$(basename "${bench_input[0]:-built-in test picture}")" "$bpp" "$(stat -c %s "$work/one.zok")"
printf 'zok bench, one call          %6.2f ms per frame\n' "$library_ms"
printf 'zokdec threads=1             %6.2f ms per frame  %5.1f%% of the single-call rate\n' \
  "$t1" "$(awk -v a="$library_ms" -v b="$t1" 'BEGIN {print 100 * a / b}')"
printf 'zokdec threads=2             %6.2f ms per frame  %5.2fx threads=1\n' \
  "$t2" "$(awk -v a="$t1" -v b="$t2" 'BEGIN {print a / b}')"
printf 'zokdec threads=4             %6.2f ms per frame  %5.2fx threads=1\n' \
  "$t4" "$(awk -v a="$t1" -v b="$t4" 'BEGIN {print a / b}')"
