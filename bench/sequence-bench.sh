#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Whole sequences through the zok tool: `zok encode` of a 1920x1080 Y4M sequence and
# `zok decode` of the frames back to Y4M, at --threads 1, 2, 4 and 8, for a raw .zok stream
# and for Matroska. Prints a table of seconds, ms per frame, the speed-up over --threads 1 and
# the peak resident memory (the best time and the largest memory of RUNS rounds; the speed-up
# the median over the rounds of the ratio within each round), with the machine's load before
# and after, since other work on the machine moves the figures.
# Usage: bench/sequence-bench.sh [BUILD_DIR]
#   BUILD_DIR defaults to build/release. The pictures: the shared 1920x1080 photographs (kite
#   and water, alternating), else the tool's built-in test picture. FRAMES (default 240), BPP
#   (default 3), RUNS (default 3) and THREADS (default "1 2 4 8") come from the environment;
#   WORK names a folder for the files (default a temporary one; the sequence is about 1 GB).
#   IDLE_CORES=N waits (up to a minute) before each run until N cores were idle over the last
#   half second, for a cleaner figure on a machine that other work shares.
# The encode writes its file; the decode writes to /dev/null (-f y4m), so that the table shows
# the tool's work rather than the disk's speed at taking 1 GB. Peak memory is GNU time's
# "maximum resident set size" (Debian package `time`).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
frames=${FRAMES:-240} bpp=${BPP:-3} runs=${RUNS:-3} thread_counts=${THREADS:-1 2 4 8}
zok=$build/tools/zok
[ -x "$zok" ] || { echo "no $zok: build the release preset first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "no /usr/bin/time: install the Debian package 'time'" >&2; exit 1; }
if [ -n "${WORK:-}" ]; then
  work=$WORK
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

# The pictures, each as a one-frame Y4M stream (4:2:2 as the codec keeps it at 8 bits per
# pixel, so the frames carry the photographs' detail).
testdata=$root/../shared/testdata
pictures=()
for p in kite water; do
  [ -f "$testdata/$p-1920x1080.png" ] && pictures+=("$testdata/$p-1920x1080.png")
done
if ((${#pictures[@]} == 0)); then
  echo "no shared photographs: using the built-in test picture"
  "$zok" demo --sizes 1920x1080 --bpp 1 -o "$work/demo" --quiet
  pictures=("$work/demo/1920x1080-source.png")
fi
frame_files=()
for i in "${!pictures[@]}"; do
  "$zok" encode "${pictures[$i]}" -o "$work/p$i.zok" --bpp 8 --quiet
  "$zok" decode "$work/p$i.zok" -o "$work/p$i.y4m" --quiet
  head -n 1 "$work/p$i.y4m" >"$work/header"
  tail -c +$(($(stat -c %s "$work/header") + 1)) "$work/p$i.y4m" >"$work/p$i.frame"
  frame_files+=("$work/p$i.frame")
done
{
  cat "$work/header"
  for ((f = 0; f < frames; ++f)); do cat "${frame_files[$((f % ${#frame_files[@]}))]}"; done
} >"$work/seq.y4m"

# Cores idle over half a second, from /proc/stat.
idle_cores() {
  local a b
  a=($(head -n 1 /proc/stat))
  sleep 0.5
  b=($(head -n 1 /proc/stat))
  awk -v n="$(nproc)" -v i="$(( (b[4] + b[5]) - (a[4] + a[5]) ))" \
    -v t="$(( (b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + b[7] + b[8]) - (a[1] + a[2] + a[3] + a[4] + a[5] + a[6] + a[7] + a[8]) ))" \
    'BEGIN {printf "%.1f", (t > 0 ? n * i / t : n)}'
}
wait_for_idle() {
  [ -n "${IDLE_CORES:-}" ] || return 0
  local tries
  for ((tries = 0; tries < 120; ++tries)); do
    awk -v have="$(idle_cores)" -v want="$IDLE_CORES" 'BEGIN {exit !(have >= want)}' && return 0
  done
}

# Runs a command once; prints its elapsed seconds, the cores it kept busy (user and system time
# over elapsed time) and its peak memory (KB).
run_once() {
  local line secs user sys kb
  wait_for_idle
  line=$(/usr/bin/time -f '%e %U %S %M' "$@" 2>&1 >/dev/null | tail -n 1)
  read -r secs user sys kb <<<"$line"
  echo "$secs $(awk -v e="$secs" -v u="$user" -v s="$sys" 'BEGIN {printf "%.1f", (e > 0 ? (u + s) / e : 0)}') $kb"
}

# The median of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

load() { cut -d ' ' -f 1-3 /proc/loadavg; }
echo "sequence: $frames frames of 1920x1080 Y4M ($(stat -c %s "$work/seq.y4m") bytes) from" \
  "$(for p in "${pictures[@]}"; do basename "$p"; done | paste -sd ' ')," \
  "coded at $bpp bits per pixel; $(nproc) cores; load average before: $(load)"
printf '%-9s %-7s | %8s %6s %7s %5s %7s | %8s %6s %7s %5s %7s\n' container threads \
  "encode s" "ms/fr" speedup cores "peak MB" "decode s" "ms/fr" speedup cores "peak MB"
# Each round runs every thread count once, one after the other, so that a speed-up is the ratio
# of two runs made moments apart: this host's one-thread speed moves by up to half between runs
# further apart. A row gives the best time of its thread count over the rounds, the cores busy in
# that run and the largest peak memory; its speed-up is the median over the rounds of the round's
# first thread count's time over its own.
for container in zok mkv; do
  reference=""
  declare -A enc_best=() enc_cores=() enc_peak=() dec_best=() dec_cores=() dec_peak=() enc_ratios=() dec_ratios=()
  for ((r = 0; r < runs; ++r)); do
    enc_first="" dec_first=""
    for t in $thread_counts; do
      read -r secs cores kb < <(run_once "$zok" encode "$work/seq.y4m" -o "$work/out-$t.$container" \
        --bpp "$bpp" --quiet --threads "$t")
      # --threads never changes the bytes.
      if [ -z "$reference" ]; then
        reference=$work/ref.$container
        cp "$work/out-$t.$container" "$reference"
      elif ! cmp -s "$reference" "$work/out-$t.$container"; then
        echo "encode with --threads $t wrote other bytes than --threads ${thread_counts%% *}" >&2
        exit 1
      fi
      [ -n "$enc_first" ] || enc_first=$secs
      enc_ratios[$t]+="$(awk -v a="$enc_first" -v b="$secs" 'BEGIN {printf "%.4f", (b > 0 ? a / b : 0)}') "
      if [ -z "${enc_best[$t]:-}" ] || awk -v a="$secs" -v b="${enc_best[$t]}" 'BEGIN {exit !(a < b)}'; then
        enc_best[$t]=$secs enc_cores[$t]=$cores
      fi
      ((kb > ${enc_peak[$t]:-0})) && enc_peak[$t]=$kb
      read -r secs cores kb < <(run_once "$zok" decode "$reference" -o /dev/null -f y4m --quiet \
        --threads "$t")
      [ -n "$dec_first" ] || dec_first=$secs
      dec_ratios[$t]+="$(awk -v a="$dec_first" -v b="$secs" 'BEGIN {printf "%.4f", (b > 0 ? a / b : 0)}') "
      if [ -z "${dec_best[$t]:-}" ] || awk -v a="$secs" -v b="${dec_best[$t]}" 'BEGIN {exit !(a < b)}'; then
        dec_best[$t]=$secs dec_cores[$t]=$cores
      fi
      ((kb > ${dec_peak[$t]:-0})) && dec_peak[$t]=$kb
    done
  done
  for t in $thread_counts; do
    awk -v c="$container" -v t="$t" -v n="$frames" -v es="${enc_best[$t]}" -v ek="${enc_peak[$t]}" \
      -v er="$(tr ' ' '\n' <<<"${enc_ratios[$t]}" | grep . | median)" -v ec="${enc_cores[$t]}" \
      -v ds="${dec_best[$t]}" -v dk="${dec_peak[$t]}" \
      -v dr="$(tr ' ' '\n' <<<"${dec_ratios[$t]}" | grep . | median)" -v dc="${dec_cores[$t]}" 'BEGIN {
      printf "%-9s %-7s | %8.2f %6.2f %6.2fx %5.1f %7.0f | %8.2f %6.2f %6.2fx %5.1f %7.0f\n", c, t,
        es, 1000 * es / n, er, ec, ek / 1024, ds, 1000 * ds / n, dr, dc, dk / 1024 }'
  done
  rm -f "$work"/out-*."$container"
done

# The machine's own limit: the same sequence through 8 separate --threads 1 processes at once
# (each with all its frames), so that nothing is shared but the machine; the time is the
# whole run's divided by 8, the time it gave each sequence. A --threads 8 run near it loses
# nothing to its pipeline.
at_once() {
  local start end
  wait_for_idle
  start=$(date +%s%N)
  for ((p = 0; p < 8; ++p)); do "$@" --threads 1 >/dev/null 2>&1 & done
  wait
  end=$(date +%s%N)
  awk -v ns="$((end - start))" 'BEGIN {printf "%.2f", ns / 8e9}'
}
best_at_once() {
  local best="" secs
  for ((r = 0; r < runs; ++r)); do
    secs=$(at_once "$@")
    if [ -z "$best" ] || awk -v a="$secs" -v b="$best" 'BEGIN {exit !(a < b)}'; then best=$secs; fi
  done
  echo "$best"
}
"$zok" encode "$work/seq.y4m" -o "$work/ref.zok" --bpp "$bpp" --quiet
enc8=$(best_at_once "$zok" encode "$work/seq.y4m" -o /dev/null --bpp "$bpp" --quiet)
dec8=$(best_at_once "$zok" decode "$work/ref.zok" -o /dev/null -f y4m --quiet)
awk -v n="$frames" -v es="$enc8" -v ds="$dec8" 'BEGIN {
  printf "%-9s %-7s | %8.2f %6.2f %7s %5s %7s | %8.2f %6.2f\n", "zok", "8 x 1", es,
    1000 * es / n, "", "", "", ds, 1000 * ds / n }'
echo "(8 x 1: eight --threads 1 processes at once, the whole run's time over 8)"
echo "load average after: $(load)"
