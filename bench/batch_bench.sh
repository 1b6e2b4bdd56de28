#!/usr/bin/env bash
# Batch rendering benchmark: 8 generated full-size frames rendered by
# tav_wa_render_frames with 1 and 2 workers, against 8 separate runs of
# tav_wa_render_mosaic.
#
#   bench/batch_bench.sh [BUILD_DIR] [OPTIONS...]
#
# OPTIONS are passed to both programs (e.g. -blend -fixlight). The dataset is
# cached in $TAV_BENCH_DATA (default /tmp/tav_bench_data/batch8).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
shift || true
data=${TAV_BENCH_DATA:-/tmp/tav_bench_data}/batch8
if [ ! -f "$data/pose.xml" ]; then
  "$build/tools/tav_make_dataset" --out "$data" --warp affine --frames 8 \
    --random-gains 0.1 --no-truth > /dev/null
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

elapsed() {  # elapsed COMMAND...: prints wall seconds
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null
  end=$(date +%s.%N)
  awk "BEGIN {print $end - $start}"
}

single=$(elapsed bash -c "cd '$out' && for f in 0 1 2 3 4 5 6 7; do
  '$build/app/tav_wa_render_mosaic' $* -frame \$f -pose '$data/pose.xml' '$data/data' || exit 1; done")
rm -f "$out"/*.pgm
one=$(elapsed "$build/app/tav_wa_render_frames" "$@" -jobs 1 -out "$out" -frames 0:7 \
        -pose "$data/pose.xml" "$data/data")
rm -f "$out"/*.pgm
two=$(elapsed "$build/app/tav_wa_render_frames" "$@" -jobs 2 -out "$out" -frames 0:7 \
        -pose "$data/pose.xml" "$data/data")
awk -v s="$single" -v a="$one" -v b="$two" 'BEGIN {
  printf "8 single-frame runs   %6.2f s  %5.2f frames/s\n", s, 8 / s
  printf "batch, 1 worker       %6.2f s  %5.2f frames/s\n", a, 8 / a
  printf "batch, 2 workers      %6.2f s  %5.2f frames/s  (speed-up %.2f over 1 worker, %.2f over single runs)\n", b, 8 / b, a / b, s / b
}'
