#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The README's pipelines with gst-launch-1.0 on the plugin of the build tree, checked with the
# zok tool: an encode from videotestsrc, a quarter-size decode to PNG files, playbin,
# gst-inspect-1.0's documentation of every element and property, the stream's description
# from Matroska tags and the tags file (with gst-discoverer-1.0 where it is installed), and
# the error without zokparse.
# Usage: pipelines.sh PLUGIN_DIR ZOK_TOOL WORK_DIR
set -euo pipefail
plugin_dir=$1 zok=$2 work=$3
rm -rf "$work" && mkdir -p "$work" && cd "$work"
export GST_PLUGIN_PATH=$plugin_dir GST_REGISTRY=$work/registry.bin GST_DEBUG=0
fail() { echo "FAIL: $*" >&2; exit 1; }

# 1. 60 frames of 1080p from videotestsrc at 100 Mbit/s: zok info reads 60 frames.
gst-launch-1.0 -q videotestsrc num-buffers=60 \
  ! video/x-raw,format=YUY2,width=1920,height=1080,framerate=30000/1001 \
  ! zokenc bitrate=100000 ! filesink location=hd.zok
# (Outputs go through variables: a grep -q that stops reading early would fail the pipe.)
info=$("$zok" info hd.zok)
grep -q '^60 frames' <<<"$info" || fail "zok info: $info"
grep -q 'frame 59: format 8 (1920x1080' <<<"$info" || fail "frame 59 is not 1920x1080"

# 2. A quarter-size decode to PNG gives the pictures zok decode --quarter gives. The decoder
# writes BGR with the tool's colours (BT.601 below 720 lines, full range); videoconvert only
# reorders it to RGB for pngenc.
gst-launch-1.0 -q videotestsrc num-buffers=6 pattern=ball \
  ! video/x-raw,format=YUY2,width=720,height=486,framerate=30000/1001 \
  ! zokenc bpp=2 ! filesink location=sd.zok
gst-launch-1.0 -q filesrc location=sd.zok ! zokparse ! zokdec size=quarter \
  ! video/x-raw,format=BGR ! videoconvert ! pngenc ! multifilesink location=gst%02d.png
"$zok" decode sd.zok --quarter -o zok%02d.png --quiet
for i in 00 01 02 03 04 05; do
  [ -f gst$i.png ] || fail "gst$i.png missing"
  compare=$("$zok" compare zok$i.png gst$i.png)
  grep -q '^frame 0: PSNR Y inf Cb inf Cr inf' <<<"$compare" || fail "picture $i: $compare"
done
[ ! -f gst06.png ] || fail "more pictures than frames"

# 3. playbin finds zokparse and zokdec by itself and reaches the end of the stream.
out=$(gst-launch-1.0 playbin uri="file://$work/sd.zok" video-sink=fakesink audio-sink=fakesink 2>&1) \
  || fail "playbin: $out"
grep -q 'Got EOS' <<<"$out" || fail "playbin did not reach EOS: $out"
out=$(gst-launch-1.0 -v filesrc location=hd.zok ! decodebin ! fakesink 2>&1) || fail "decodebin: $out"
grep -q 'GstZokParse' <<<"$out" && grep -q 'GstZokDec' <<<"$out" || fail "decodebin chose other elements"

# 4. gst-inspect-1.0 documents the plugin, its elements and every property.
inspect=$(gst-inspect-1.0 zok)
for e in zokenc zokdec zokparse zokmux video/x-zok; do grep -q "$e" <<<"$inspect" || fail "gst-inspect zok: no $e"; done
check_properties() {
  local element=$1; shift
  local text; text=$(gst-inspect-1.0 "$element")
  for p in "$@"; do
    grep -Eq "^  $p +: [A-Z]" <<<"$text" || fail "gst-inspect $element: property $p undocumented"
  done
}
check_properties zokenc bitrate capacity bpp quality frame-dct
check_properties zokdec size threads
check_properties zokparse framerate
check_properties zokmux streamable
grep -q 'second-field' <<<"$(gst-inspect-1.0 zokdec)" || fail "zokdec: size values undocumented"
# 5. What a stream records beyond its frames reaches the decoded caps: from a Matroska track's
# tags (matroskademux passes nothing else on for V_ZOK) and from the tags file beside a .zok
# file; gst-discoverer-1.0 reports it.
gst-launch-1.0 -q videotestsrc num-buffers=3 \
  ! video/x-raw,format=Y42B,width=720,height=576,framerate=25/1,interlace-mode=interleaved,field-order=top-field-first,pixel-aspect-ratio=64/45 \
  ! y4menc ! filesink location=described.y4m
"$zok" encode described.y4m -o described.mkv --quiet
"$zok" encode described.y4m -o described.zok --quiet
for f in described.mkv described.zok; do
  out=$(gst-launch-1.0 -v filesrc location=$f ! decodebin ! fakesink 2>&1) || fail "$f: $out"
  caps=$(grep 'GstZokDec:zokdec0.GstPad:src: caps' <<<"$out")
  for field in 'framerate=(fraction)25/1' 'pixel-aspect-ratio=(fraction)64/45' \
               'interlace-mode=(string)interleaved' 'colorimetry=(string)bt601'; do
    grep -qF "$field" <<<"$caps" || fail "$f: no $field in the decoded caps: $caps"
  done
  if command -v gst-discoverer-1.0 >/dev/null; then
    found=$(gst-discoverer-1.0 -v "$work/$f")
    for line in 'Frame rate: 25/1' 'Pixel aspect ratio: 64/45' 'Interlaced: true' \
                'video codec: ZOK' 'video/x-zok'; do
      grep -qF "$line" <<<"$found" || fail "gst-discoverer $f: no '$line': $found"
    done
  fi
done

# 6. Without zokparse the decoder stops at once with an error that names it, not with a
# warning for every buffer and exit status 0.
if out=$(gst-launch-1.0 filesrc location=sd.zok ! zokdec ! fakesink 2>&1); then
  fail "filesrc ! zokdec succeeded: $out"
fi
grep -q 'put zokparse before it' <<<"$out" || fail "filesrc ! zokdec: $out"
[ "$(grep -c WARNING <<<"$out")" -eq 0 ] || fail "filesrc ! zokdec warned: $out"

# 7. zokmux holds the frames zokenc gave (a tee writes them raw as well) and the sound;
# mkvmerge and mkvinfo read the file without a complaint.
check_mkv() {  # FILE: mkvmerge -J finds a ZOK track and PCM, and neither errors nor warnings
  local json; json=$(mkvmerge -J "$1") || fail "mkvmerge -J $1: $json"
  /usr/bin/python3 -c '
import json, sys
d = json.load(sys.stdin)
assert not d["errors"] and not d["warnings"], (d["errors"], d["warnings"])
codecs = sorted(t["properties"]["codec_id"] for t in d["tracks"])
assert codecs == sorted(sys.argv[1:]), codecs
' "${@:2}" <<<"$json" || fail "mkvmerge -J $1: $json"
  mkvinfo "$1" >/dev/null || fail "mkvinfo $1"
}
if command -v mkvmerge >/dev/null; then have_mkv=1; else have_mkv=0; echo "mkvtoolnix missing: its checks skipped"; fi
gst-launch-1.0 -q videotestsrc num-buffers=10 pattern=ball \
  ! video/x-raw,format=YUY2,width=720,height=486,framerate=30000/1001,interlace-mode=interleaved,field-order=top-field-first \
  ! zokenc bpp=2 ! tee name=t ! queue ! filesink location=tee.zok \
  t. ! queue ! zokmux name=m ! filesink location=muxed.mkv \
  audiotestsrc num-buffers=20 ! audio/x-raw,format=S32LE,rate=44100,channels=2 ! m. \
  audiotestsrc num-buffers=20 ! audio/x-raw,format=F32LE,rate=48000,channels=1 ! m.
"$zok" remux muxed.mkv -o back.zok --quiet
cmp -s tee.zok back.zok || fail "zokmux's frames differ from zokenc's"
info=$("$zok" info --check muxed.mkv)
grep -q '30000/1001 frames per second, interlaced, top field first' <<<"$info" || fail "muxed.mkv: $info"
grep -q 'the index has 10 cue points' <<<"$info" || fail "muxed.mkv has no index: $info"
[ $have_mkv = 0 ] || check_mkv muxed.mkv V_ZOK A_PCM/INT/LIT A_PCM/FLOAT/IEEE
# zokmux of videotestsrc ! zokenc holds the frames zok encode makes of the same pictures (a
# tee writes them as Y4M; videoconvert only repacks the 4:2:2 planes as YUY2).
gst-launch-1.0 -q videotestsrc num-buffers=5 pattern=ball \
  ! video/x-raw,format=Y42B,width=720,height=486,framerate=25/1 ! tee name=t \
  ! queue ! y4menc ! filesink location=same.y4m \
  t. ! queue ! videoconvert ! video/x-raw,format=YUY2 ! zokenc ! zokmux ! filesink location=same.mkv
"$zok" encode same.y4m -o same.zok --bpp 4 --quiet
"$zok" remux same.mkv -o same-mux.zok --quiet
cmp -s same.zok same-mux.zok || fail "zokmux's frames differ from zok encode's of the same pictures"
info=$("$zok" info same.mkv)
grep -q 'encoded with capacity=174960 bpp=4 quality=4' <<<"$info" || fail "same.mkv: $info"

# 8. A live recording with sound stopped by Ctrl-C under -e is a finished file; one killed
# with SIGKILL leaves the clusters written before for the tool to read.
live_record() {  # FILE SIGNAL
  gst-launch-1.0 -e -q videotestsrc is-live=true \
    ! video/x-raw,format=YUY2,width=352,height=288,framerate=25/1 ! zokenc ! zokmux name=m \
    ! filesink location="$1" audiotestsrc is-live=true ! audio/x-raw,format=S16LE,rate=48000 ! m. &
  local pid=$!
  sleep 1
  kill -"$2" $pid
  wait $pid || true
}
live_record stopped.mkv INT
info=$("$zok" info --check stopped.mkv) || fail "stopped.mkv: $info"
grep -Eq 'the index has [0-9]+ cue points' <<<"$info" || fail "stopped.mkv is not finished: $info"
[ $have_mkv = 0 ] || check_mkv stopped.mkv V_ZOK A_PCM/INT/LIT
live_record killed.mkv KILL
# (The kill may cut the last cluster: the tool then says so, after the whole ones.)
info=$("$zok" info --check killed.mkv 2>&1) || grep -q 'is cut short' <<<"$info" || fail "killed.mkv: $info"
grep -Eq '^[1-9][0-9]* frames' <<<"$info" || fail "killed.mkv has no frame: $info"
grep -Eq 'checked the CRC-32 of ([0-9]+) of \1 clusters' <<<"$info" || fail "killed.mkv: $info"

echo "pipelines passed"
