#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# A live recording through zokmux: 1080p25 from videotestsrc is-live=true with 48 kHz stereo
# sound from audiotestsrc is-live=true for SECONDS (default 60), stopped with SIGINT under -e,
# beside the same pipeline with zokmux ! fakesink and with zokenc ! fakesink (the sound into
# a fakesink of its own), all three at once. Prints the frames recorded against those
# expected, the gaps in the frames' timestamps, the CPU time per frame of each pipeline, and
# the muxer's cost (zokmux ! fakesink against fakesink) and the recording's (with filesink).
# Usage: gst/bench/record-bench.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
seconds=${SECONDS_TO_RECORD:-60}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GST_PLUGIN_PATH=$build/gst/plugin GST_REGISTRY=$work/registry.bin
video="videotestsrc is-live=true ! video/x-raw,format=YUY2,width=1920,height=1080,framerate=25/1 ! zokenc"
sound="audiotestsrc is-live=true ! audio/x-raw,format=S16LE,rate=48000,channels=2"
run() {  # NAME PIPELINE...: the pipeline's process id into $work/NAME.pid
  local name=$1; shift
  gst-launch-1.0 -e -q "$@" >/dev/null &
  echo $! >"$work/$name.pid"
}
# shellcheck disable=SC2086
run muxed $video ! zokmux name=m ! filesink location="$work/rec.mkv" $sound ! m.
# shellcheck disable=SC2086
run muxonly $video ! zokmux name=m ! fakesink $sound ! m.
# shellcheck disable=SC2086
run plain $video ! fakesink $sound ! fakesink
sleep "$seconds"
# The CPU time (user + system, in clock ticks) of each pipeline as it is stopped.
for n in muxed muxonly plain; do
  pid=$(cat "$work/$n.pid")
  awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) / hz }' "/proc/$pid/stat" >"$work/$n.cpu"
  kill -INT "$pid"
done
wait
frames=$("$build/tools/zok" info "$work/rec.mkv" | grep -Eo '^[0-9]+ frames' | grep -Eo '[0-9]+')
gaps=$(mkvinfo -s "$work/rec.mkv" | awk '/track 1, timestamp/ {
  split($6, t, ":"); ms = (t[1] * 3600 + t[2] * 60 + t[3]) * 1000;
  if (n++ && ms - last > 41) g++; last = ms } END { print g + 0 }')
sound_blocks=$(mkvinfo -s "$work/rec.mkv" | grep -c 'track 2,')
cpu() { cat "$work/$1.cpu"; }
echo "recorded $frames frames in ${seconds} s (expected about $((seconds * 25))); timestamp gaps: $gaps; sound blocks: $sound_blocks"
awk -v m="$(cpu muxed)" -v x="$(cpu muxonly)" -v p="$(cpu plain)" -v f="$frames" 'BEGIN {
  printf "CPU per frame: %.2f ms zokmux ! filesink, %.2f ms zokmux ! fakesink, %.2f ms fakesink\n",
         1000 * m / f, 1000 * x / f, 1000 * p / f
  printf "muxer: +%.1f%%; recording to the file: +%.1f%%\n", 100 * (x - p) / p, 100 * (m - p) / p }'
