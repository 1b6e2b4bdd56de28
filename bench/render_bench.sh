#!/usr/bin/env bash
# Whole-process render benchmarks on generated full-size frames.
#
#   bench/render_bench.sh [BUILD_DIR] [RUNS]
#
# Generates one WPAFB09 frame per warp kind once (affine, homography, affine
# arrays with n = 8 and n = 32, combined warp; cached in $TAV_BENCH_DATA,
# default /tmp/tav_bench_data), then for each kind alternates whole-process
# runs of: the image-library baseline, the plain render, -fixlight, and
# -blend -fixlight; RUNS times each (default 5). Prints the median wall time
# and peak resident memory of each, and the ratios the speed targets use.
# Quiet the machine first: other load makes every figure noisy.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-5}
data=${TAV_BENCH_DATA:-/tmp/tav_bench_data}
timer="$build/bench/tav_run_timed"
render="$build/app/tav_wa_render_mosaic"
baseline="$build/bench/tav_opencv_baseline"
mkdir -p "$data"

kinds=("affine:--warp affine" "homography:--warp homography"
       "affarray8:--warp affarray --mesh 8" "affarray32:--warp affarray --mesh 32"
       "combo:--warp combo --mesh 8")

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# run NAME DIR COMMAND...: appends "seconds peakKB" to $DIR/NAME.times
run() {
  local name=$1 dir=$2; shift 2
  (cd "$dir/out" && "$timer" "$@" > /dev/null) 2>> "$dir/$name.times"
}

printf "%-11s %-16s %9s %10s\n" kind job "median s" "peak MB"
for entry in "${kinds[@]}"; do
  kind=${entry%%:*}; args=${entry#*:}
  dir="$data/$kind"
  if [ ! -f "$dir/pose.xml" ]; then
    # shellcheck disable=SC2086
    "$build/tools/tav_make_dataset" --out "$dir" $args --random-gains 0.1 --no-truth > /dev/null
  fi
  mkdir -p "$dir/out"
  rm -f "$dir"/*.times
  pose="$dir/pose.xml"
  for ((i = 0; i < runs; i++)); do
    run baseline "$dir" "$baseline" -frame 0 -pose "$pose" "$dir/data"
    run plain "$dir" "$render" -frame 0 -pose "$pose" "$dir/data"
    run fixlight "$dir" "$render" -fixlight -frame 0 -pose "$pose" "$dir/data"
    run blend_fixlight "$dir" "$render" -blend -fixlight -frame 0 -pose "$pose" "$dir/data"
  done
  declare -A t
  for job in baseline plain fixlight blend_fixlight; do
    t[$job]=$(cut -d' ' -f1 "$dir/$job.times" | median)
    mem=$(cut -d' ' -f2 "$dir/$job.times" | median)
    printf "%-11s %-16s %9.3f %10.1f\n" "$kind" "$job" "${t[$job]}" "$(awk "BEGIN {print $mem / 1024}")"
  done
  printf "%-11s plain/baseline %.2f  blend_fixlight/plain %.2f  (fixlight-plain)/plain %.2f\n" "$kind" \
    "$(awk "BEGIN {print ${t[plain]} / ${t[baseline]}}")" \
    "$(awk "BEGIN {print ${t[blend_fixlight]} / ${t[plain]}}")" \
    "$(awk "BEGIN {print (${t[fixlight]} - ${t[plain]}) / ${t[plain]}}")"
done
