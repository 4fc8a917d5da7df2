#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The speed targets in one run: the 1920x1080 photographs' full-size decode and encode against
# the JPEG peer (paired, one core), each reduced decode size against the full size (paired), and
# whole 240-frame sequences through the tool at --threads 1 and 8 (bench/sequence-bench.sh).
# Prints the benchmarks' own output, then one table of every target and what this run measured.
# Usage: bench/targets.sh [BUILD_DIR]
#   BUILD_DIR defaults to build/release. CORE (default 2) is the core the one-core benchmarks are
#   pinned to; ROUNDS (default 3) repeats the frame benchmark, so the table shows the spread;
#   SEQUENCE=0 leaves the sequences out; the sequence benchmark's own variables (RUNS, FRAMES,
#   IDLE_CORES, ...) pass through. Needs the shared photographs and the JPEG peer (libturbojpeg);
#   the speed figures mean most on an otherwise idle machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
core=${CORE:-2} rounds=${ROUNDS:-3}
bench=$build/bench/zok_frame_bench
[ -x "$bench" ] || { echo "no $bench: build the release preset first" >&2; exit 1; }
log=$(mktemp)
trap 'rm -f "$log"' EXIT

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((round = 1; round <= rounds; ++round)); do
  echo "== frame benchmark, round $round of $rounds (core $core)"
  taskset -c "$core" "$bench" --benchmark_filter='^(paired_(decode|encode)/1920x1080/.*/(3|6)\.0bpp|paired_sizes/1920x1080)' |
    tee -a "$log" | grep -E '^1920x1080/' || true
done
if [ "${SEQUENCE:-1}" != 0 ]; then
  echo "== sequences"
  THREADS="1 8" "$root/bench/sequence-bench.sh" "$build" | tee -a "$log"
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

# The lowest and highest value of a column over the rounds, as "low-high".
spread() { sort -n | awk 'NR == 1 { low = $1 } { high = $1 } END { if (NR == 0) print "-"; else if (low == high) print low; else print low "-" high }'; }
summary() { grep -E "^1920x1080/$1/$2bpp +[0-9]" "$log" | awk -v c="$3" '{ print $c }' | spread; }
size_ratio() { grep -E "^1920x1080/$1/3\.0bpp +full-size time" "$log" | sed -E "s/.* $2 ([0-9.]+).*/\1/" | spread; }
sequence() { grep -E "^zok +$1 +[|]" "$log" | awk -v c="$2" -F'|' '{ print $c }' | awk '{ print $3 }' | tr -d x | spread; }

echo
echo "target                                                   wanted   measured"
for p in kite- water; do
  printf '%-56s %6s   %s\n' "full-size decode / peer, 3 bpp, ${p%-}" "3.0x" "$(summary "$p" 3.0 10)"
  printf '%-56s %6s   %s\n' "full-size decode / peer, 6 bpp, ${p%-}" "2.5x" "$(summary "$p" 6.0 10)"
  printf '%-56s %6s   %s\n' "encode with rate control / peer, 3 bpp, ${p%-}" "1.5x" "$(summary "$p" 3.0 14)"
  for s in half quarter field1 field2 eighth; do
    wanted=">1x"
    [ "$s" = eighth ] && wanted="2x"
    printf '%-56s %6s   %s\n' "full-size decode time / $s-size decode, ${p%-}" "$wanted" "$(size_ratio "$p" "$s")"
  done
done
if [ "${SEQUENCE:-1}" != 0 ]; then
  printf '%-56s %6s   %s\n' "sequence encode, --threads 8 / --threads 1" "6x" "$(sequence 8 2)"
  printf '%-56s %6s   %s\n' "sequence decode, --threads 8 / --threads 1" "6x" "$(sequence 8 3)"
fi
