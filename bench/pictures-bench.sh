#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Picture files in and out at the codec's pace: `zok encode` of a numbered sequence of picture
# files and `zok decode` of the frames into one, for each picture format, at --threads 1 and 8,
# next to the raw Y4M figure. Prints frames per second, ms per frame, the files' mean size and
# peak memory (best time of RUNS rounds). With BEFORE=path/to/an/older/zok, the PNG rows are
# measured with that build too, and the speed-up and size ratio printed beside them.
# Usage: bench/pictures-bench.sh [BUILD_DIR]
#   BUILD_DIR defaults to build/release. The pictures: the shared 1920x1080 photographs (kite
#   and water, alternating). FRAMES (default 48), RUNS (default 3), THREADS (default "1 8"),
#   FORMATS (default: every format the tool writes and reads here) and BPP (default 4) come
#   from the environment; WORK names a folder for the files (default a temporary one).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
frames=${FRAMES:-48} runs=${RUNS:-3} thread_counts=${THREADS:-1 8} bpp=${BPP:-4}
zok=$build/tools/zok
before=${BEFORE:-}
[ -x "$zok" ] || { echo "no $zok: build the release preset first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "no /usr/bin/time: install the Debian package 'time'" >&2; exit 1; }
testdata=${ZOK_TESTDATA:-$root/../shared/testdata}
pictures=()
for p in kite water; do
  [ -f "$testdata/$p-1920x1080.png" ] && pictures+=("$testdata/$p-1920x1080.png")
done
((${#pictures[@]})) || { echo "no shared photographs in $testdata" >&2; exit 1; }
if [ -n "${WORK:-}" ]; then
  work=$WORK
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

# The formats, by the extension the tool writes (jpg only read: the photographs converted by
# Debian's Python Imaging Library, quality 90, 4:2:0); one it does not write is skipped.
formats=${FORMATS:-png tif dpx jpg y4m}

# The source sequence: the photographs as numbered PNG files, and as one .zok stream.
mkdir -p "$work/src"
for ((f = 0; f < frames; ++f)); do
  ln -sf "${pictures[$((f % ${#pictures[@]}))]}" "$work/src/$(printf '%04d' "$f").png"
done
"$zok" encode "$work/src/%04d.png" -o "$work/seq.zok" --bpp "$bpp" --quiet

run_once() {
  local line
  line=$(/usr/bin/time -f '%e %M' "$@" 2>&1 >/dev/null | tail -n 1)
  echo "$line"
}
best_of() {  # prints the best seconds and the largest peak KB of RUNS runs
  local best="" peak=0 secs kb
  for ((r = 0; r < runs; ++r)); do
    read -r secs kb < <(run_once "$@")
    if [ -z "$best" ] || awk -v a="$secs" -v b="$best" 'BEGIN {exit !(a < b)}'; then best=$secs; fi
    ((kb > peak)) && peak=$kb
  done
  echo "$best $peak"
}
mean_size() { du -cb "$@" | tail -n 1 | awk -v n=$# '{printf "%.0f", $1 / n / 1024}'; }

echo "$frames frames of 1920x1080 from $(for p in "${pictures[@]}"; do basename "$p"; done | paste -sd ' '); $(nproc) cores; load $(cut -d ' ' -f 1-3 /proc/loadavg)"
printf '%-6s %-4s %-7s | %7s %7s %8s %8s\n' format way threads "fps" "ms/fr" "KB/file" "peak MB"
row() {  # format way threads secs kb size [before_secs before_size]
  awk -v f="$1" -v w="$2" -v t="$3" -v s="$4" -v k="$5" -v z="$6" -v n="$frames" -v bs="${7:-}" -v bz="${8:-}" 'BEGIN {
    printf "%-6s %-4s %-7s | %7.1f %7.2f %8s %8.0f", f, w, t, n / s, 1000 * s / n, z, k / 1024
    if (bs != "") printf "   before: %.2f ms/fr: %.2fx faster", 1000 * bs / n, bs / s
    if (bz != "" && bz != "-") printf ", %s KB/file: size x%.3f", bz, z / bz
    printf "\n" }'
}
for f in $formats; do
  ext=$f
  if [ "$f" = jpg ]; then
    mkdir -p "$work/jpg"
    for p in "${pictures[@]}"; do
      /usr/bin/python3 -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).convert("RGB").save(sys.argv[2], quality=90, subsampling=2)' \
        "$p" "$work/jpg/$(basename "$p" .png).jpg" 2>/dev/null || { echo "jpg: no Python Imaging Library to make the files, skipped"; continue 2; }
    done
    for ((i = 0; i < frames; ++i)); do
      p=${pictures[$((i % ${#pictures[@]}))]}
      ln -sf "$work/jpg/$(basename "$p" .png).jpg" "$work/jpg/$(printf '%04d' "$i").jpeg"
    done
    for t in $thread_counts; do
      read -r secs kb < <(best_of "$zok" encode "$work/jpg/%04d.jpeg" -o "$work/again.zok" --bpp "$bpp" --quiet --threads "$t")
      row "$f" in "$t" "$secs" "$kb" "$(mean_size "$work"/jpg/*.jpg)"
    done
    continue
  fi
  if [ "$f" != y4m ] && ! "$zok" decode "$work/seq.zok" -o "$work/probe.$ext" --frames 0:0 --quiet 2>/dev/null; then
    echo "$f: not written by this build, skipped"
    continue
  fi
  # Out: the frames decoded into numbered files (one stream for Y4M).
  for t in $thread_counts; do
    rm -rf "$work/out" && mkdir -p "$work/out"
    if [ "$f" = y4m ]; then target=$work/out/seq.y4m; else target=$work/out/%04d.$ext; fi
    read -r secs kb < <(best_of "$zok" decode "$work/seq.zok" -o "$target" --quiet --threads "$t")
    size=$(mean_size "$work"/out/*)
    extra=()
    if [ -n "$before" ] && [ "$f" = png ]; then
      rm -rf "$work/old" && mkdir -p "$work/old"
      read -r bsecs bkb < <(best_of "$before" decode "$work/seq.zok" -o "$work/old/%04d.png" --quiet --threads "$t")
      extra=("$bsecs" "$(mean_size "$work"/old/*)")
    fi
    row "$f" out "$t" "$secs" "$kb" "$size" "${extra[@]}"
  done
  # In: the files just written (for PNG, the photographs) encoded again.
  if [ "$f" = png ]; then source=$work/src/%04d.png; elif [ "$f" = y4m ]; then source=$work/out/seq.y4m; else source=$work/out/%04d.$ext; fi
  for t in $thread_counts; do
    read -r secs kb < <(best_of "$zok" encode "$source" -o "$work/again.zok" --bpp "$bpp" --quiet --threads "$t")
    extra=()
    if [ -n "$before" ] && [ "$f" = png ]; then
      read -r bsecs bkb < <(best_of "$before" encode "$source" -o "$work/again-old.zok" --bpp "$bpp" --quiet --threads "$t")
      cmp -s "$work/again.zok" "$work/again-old.zok" || echo "PNG input: the two builds coded other frames" >&2
      extra=("$bsecs" "-")
    fi
    if [ "$f" = png ]; then size=$(mean_size "${pictures[@]}"); else size=$(mean_size "$work"/out/*); fi
    row "$f" in "$t" "$secs" "$kb" "$size" "${extra[@]}"
  done
done
echo "load after: $(cut -d ' ' -f 1-3 /proc/loadavg)"
