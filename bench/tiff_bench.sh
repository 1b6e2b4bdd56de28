#!/usr/bin/env bash
# What TIFF output costs: whole-process runs of tav_wa_render_frames on one
# generated full-size WPAFB09 frame, -format pgm and -format tiff alternated
# (the order swapped every round), RUNS rounds (default 7) after one warm-up
# round. The output folder is emptied before every run, outside the timing.
#
#   bench/tiff_bench.sh [BUILD_DIR] [RUNS] [OPTIONS...]
#
# OPTIONS go to both runs (e.g. -blend -fixlight). Prints the median wall and
# CPU (user + system) seconds of each format, the time TIFF output adds as a
# fraction of the PGM run's (target: wall <= 0.5), and both file sizes. The
# dataset is cached in $TAV_BENCH_DATA (default /tmp/tav_bench_data/tiff1).
# Quiet the machine first: other load makes every figure noisy.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-7}
shift $(($# < 2 ? $# : 2))
frames="$build/app/tav_wa_render_frames"
for program in "$frames" "$build/tools/tav_make_dataset"; do
  [ -x "$program" ] || { echo "tiff_bench.sh: $program is missing" >&2; exit 2; }
done
data=${TAV_BENCH_DATA:-/tmp/tav_bench_data}/tiff1
mkdir -p "$(dirname "$data")"
if [ ! -f "$data/pose.xml" ]; then
  "$build/tools/tav_make_dataset" --out "$data" --warp affine --frames 1 \
    --random-gains 0.1 --no-truth > /dev/null
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

run() {  # run FORMAT [OPTIONS...]: prints "<wall s> <cpu s> <image bytes>"
  local format=$1; shift
  rm -f "$out"/*
  local TIMEFORMAT='%R %U %S' times
  times=$( { time "$frames" "$@" -format "$format" -out "$out" -frames 0:0 \
               -pose "$data/pose.xml" "$data/data" > /dev/null; } 2>&1 )
  local size
  size=$(stat -c %s "$out"/000000.[pt]* | head -1)
  awk -v size="$size" '{printf "%.3f %.3f %s\n", $1, $2 + $3, size}' <<< "$times"
}

run pgm "$@" > /dev/null
run tiff "$@" > /dev/null
pgm=() tiff=()
for ((i = 0; i < runs; i++)); do
  if ((i % 2 == 0)); then
    pgm+=("$(run pgm "$@")"); tiff+=("$(run tiff "$@")")
  else
    tiff+=("$(run tiff "$@")"); pgm+=("$(run pgm "$@")")
  fi
done
median() {  # median COLUMN VALUES...
  local column=$1; shift
  printf '%s\n' "$@" | awk -v c="$column" '{print $c}' | sort -n |
    awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}
pgmSize=$(median 3 "${pgm[@]}")
tifSize=$(median 3 "${tiff[@]}")

pw=$(median 1 "${pgm[@]}"); pc=$(median 2 "${pgm[@]}")
tw=$(median 1 "${tiff[@]}"); tc=$(median 2 "${tiff[@]}")
awk -v pw="$pw" -v pc="$pc" -v tw="$tw" -v tc="$tc" -v ps="$pgmSize" \
    -v ts="$tifSize" -v runs="$runs" 'BEGIN {
  printf "medians of %d runs     wall s   cpu s\n", runs
  printf "-format pgm            %6.2f  %6.2f\n", pw, pc
  printf "-format tiff           %6.2f  %6.2f\n", tw, tc
  printf "TIFF adds, of the PGM run: wall %.2f (target <= 0.5), cpu %.2f\n", (tw - pw) / pw, (tc - pc) / pc
  printf "sizes: PGM %.1f MB, TIFF %.1f MB (%.2f of the PGM)\n", ps / 1e6, ts / 1e6, ts / ps
}'
