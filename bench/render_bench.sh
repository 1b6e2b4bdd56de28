#!/usr/bin/env bash
# Whole-process render benchmarks on generated full-size frames: the figures
# of the speed targets, for each warp kind.
#
#   bench/render_bench.sh [BUILD_DIR] [RUNS]
#
# Generates one WPAFB09 frame per warp kind once (affine, homography, affine
# arrays with n = 8 and n = 32, combined warp; cached in $TAV_BENCH_DATA,
# default /tmp/tav_bench_data), then for each kind alternates whole-process
# runs of: the image-library baseline, the plain render, -fixlight,
# -blend -fixlight, and the plain and -blend -fixlight renders with one
# OpenMP thread; RUNS times each (default 5). The output file is removed
# before every run (outside the timing), so that no run pays for replacing
# the previous run's file. Prints for each kind and job the median wall time
# and peak resident memory, then the target figures:
#   1. plain / baseline (target <= 0.8)
#   2. -blend -fixlight seconds (<= 0.8) and -blend -fixlight / plain (<= 2.5)
#   3. (-fixlight - plain) / plain (<= 0.3)
#   4. speed-up of two threads over one, whole process (plain, blend+fixlight)
#   5. peak memory / (input bytes + output bytes), plain (<= 1.3) and
#      -blend -fixlight (<= 3)
#   6. plain render at canvas scales 0.5, 1 and 2 (--scale of the generator):
#      seconds, output megapixels, and nanoseconds per output pixel (flat when
#      time grows linearly). Skipped with TAV_BENCH_SCALING=0.
# TAV_BENCH_KINDS="affine combo" limits the kinds. Quiet the machine first:
# other load makes every figure noisy; compare ratios of one session.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-5}
data=${TAV_BENCH_DATA:-/tmp/tav_bench_data}
timer="$build/bench/tav_run_timed"
render="$build/app/tav_wa_render_mosaic"
baseline="$build/bench/tav_opencv_baseline"
for program in "$timer" "$render" "$baseline" "$build/tools/tav_make_dataset"; do
  [ -x "$program" ] || { echo "render_bench.sh: $program is missing (configure with -DTAV_BUILD_BENCH=ON and build)" >&2; exit 2; }
done
mkdir -p "$data"

declare -A kindArgs=(
  [affine]="--warp affine" [homography]="--warp homography"
  [affarray8]="--warp affarray --mesh 8" [affarray32]="--warp affarray --mesh 32"
  [combo]="--warp combo --mesh 8")
kinds=(${TAV_BENCH_KINDS:-affine homography affarray8 affarray32 combo})

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
calc() { awk "BEGIN {printf \"%.${2:-2}f\", $1}"; }

# dataset DIR ARGS...: generates the frame once.
dataset() {
  local dir=$1; shift
  if [ ! -f "$dir/pose.xml" ]; then
    "$build/tools/tav_make_dataset" --out "$dir" "$@" --random-gains 0.1 --no-truth > /dev/null
  fi
  mkdir -p "$dir/out"
}

# run NAME DIR THREADS COMMAND...: appends "seconds peakKB" to $DIR/NAME.times
run() {
  local name=$1 dir=$2 threads=$3; shift 3
  rm -f "$dir/out/000000.pgm"
  (cd "$dir/out" && OMP_NUM_THREADS=$threads "$timer" "$@" > /dev/null) 2>> "$dir/$name.times"
}

threads=$(nproc)
jobs=(baseline plain fixlight blend_fixlight plain_1t blend_fixlight_1t)
printf "%-11s %-18s %9s %10s\n" kind job "median s" "peak MB"
for kind in "${kinds[@]}"; do
  dir="$data/$kind"
  # shellcheck disable=SC2086
  dataset "$dir" ${kindArgs[$kind]}
  rm -f "$dir"/*.times
  pose="$dir/pose.xml"
  args=(-frame 0 -pose "$pose" "$dir/data")
  for ((i = 0; i < runs; i++)); do
    run baseline "$dir" "$threads" "$baseline" "${args[@]}"
    run plain "$dir" "$threads" "$render" "${args[@]}"
    run fixlight "$dir" "$threads" "$render" -fixlight "${args[@]}"
    run blend_fixlight "$dir" "$threads" "$render" -blend -fixlight "${args[@]}"
    run plain_1t "$dir" 1 "$render" "${args[@]}"
    run blend_fixlight_1t "$dir" 1 "$render" -blend -fixlight "${args[@]}"
  done
  declare -A t m
  for job in "${jobs[@]}"; do
    t[$job]=$(cut -d' ' -f1 "$dir/$job.times" | median)
    m[$job]=$(cut -d' ' -f2 "$dir/$job.times" | median)
    printf "%-11s %-18s %9.3f %10.1f\n" "$kind" "$job" "${t[$job]}" "$(calc "${m[$job]} / 1024" 1)"
  done
  inBytes=$(cat "$dir"/data/*-01000000-*.raw | wc -c)
  outBytes=$(stat -c %s "$dir/out/000000.pgm")
  io=$(calc "($inBytes + $outBytes) / 1024" 0)
  echo "$kind 1 plain/baseline $(calc "${t[plain]} / ${t[baseline]}")"
  echo "$kind 2 blend_fixlight $(calc "${t[blend_fixlight]}" 3) s, /plain $(calc "${t[blend_fixlight]} / ${t[plain]}")"
  echo "$kind 3 (fixlight-plain)/plain $(calc "(${t[fixlight]} - ${t[plain]}) / ${t[plain]}")"
  echo "$kind 4 threads 1->$threads speed-up: plain $(calc "${t[plain_1t]} / ${t[plain]}"), blend_fixlight $(calc "${t[blend_fixlight_1t]} / ${t[blend_fixlight]}")"
  echo "$kind 5 peak/(in+out) plain $(calc "${m[plain]} / $io"), blend_fixlight $(calc "${m[blend_fixlight]} / $io") (in+out $(calc "$io / 1024" 1) MB)"
  unset t m

  if [ "${TAV_BENCH_SCALING:-1}" != 0 ]; then
    for scale in 0.5 1 2; do
      sdir="$data/${kind}_scale$scale"
      [ "$scale" = 1 ] && sdir=$dir
      # shellcheck disable=SC2086
      dataset "$sdir" ${kindArgs[$kind]} --scale "$scale"
      rm -f "$sdir/scaled.times"
      for ((i = 0; i < runs; i++)); do
        run scaled "$sdir" "$threads" "$render" -frame 0 -pose "$sdir/pose.xml" "$sdir/data"
      done
      s=$(cut -d' ' -f1 "$sdir/scaled.times" | median)
      px=$(head -c 64 "$sdir/out/000000.pgm" | awk 'NR == 2 {print $1 * $2}')
      echo "$kind 6 scale $scale: $(calc "$s" 3) s, $(calc "$px / 1e6" 1) MP, $(calc "$s * 1e9 / $px" 2) ns/pixel"
    done
  fi
done
