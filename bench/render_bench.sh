#!/usr/bin/env bash
# Whole-process render benchmarks on generated full-size frames: the figures
# of the speed targets, for each warp kind and view of the rig.
#
#   bench/render_bench.sh [BUILD_DIR] [RUNS]
#
# For each warp kind (TAV_BENCH_KINDS, default "affine homography affarray8
# affarray32 combo") and view (TAV_BENCH_VIEWS, default "h0 h30 h45 h90
# adjust": the rig turned by 0, 30, 45 and 90 degrees in the mosaic plane,
# and cameras stored turned and mirrored; see bench_frames.sh) one WPAFB09
# frame is generated once, then whole-process runs alternate, RUNS times each
# (default 5): the image-library baseline, the plain and -blend -fixlight
# renders on the best instruction-set path and on the AVX2 path
# (TAV_ISA=avx2), and both with one OpenMP thread. The output file is removed
# before every run (outside the timing), so that no run pays for replacing
# the previous run's file. Prints the median wall time and peak resident
# memory of each job, then the target figures:
#   2. plain / baseline, best and AVX2 path (target <= 0.8)
#   3. -blend -fixlight / baseline's plain, best and AVX2 (<= 2.0)
#   4. speed-up of two threads over one, whole process (>= 1.7)
#   5. peak memory / (input bytes + output bytes): plain (<= 1.3),
#      -blend -fixlight (<= 2.5)
#   6. tav_wa_render_frames -blend -fixlight -jobs 2 on four frames of the
#      kind (view h0): frames/s (>= 1.5) and output megapixels/s. Skipped
#      with TAV_BENCH_BATCH=0.
# Quiet the machine first: other load makes every figure noisy; compare
# ratios of one session.
set -euo pipefail
here=$(dirname "$0")
build=$(cd "${1:-build}" && pwd)
runs=${2:-5}
# shellcheck source=bench/bench_frames.sh
. "$here/bench_frames.sh"
timer="$build/bench/tav_run_timed"
render="$build/app/tav_wa_render_mosaic"
batch="$build/app/tav_wa_render_frames"
baseline="$build/bench/tav_opencv_baseline"
generator="$build/tools/tav_make_dataset"
for program in "$timer" "$render" "$batch" "$baseline" "$generator"; do
  [ -x "$program" ] || { echo "render_bench.sh: $program is missing (configure with -DTAV_BUILD_BENCH=ON and build)" >&2; exit 2; }
done
mkdir -p "$data"
kinds=(${TAV_BENCH_KINDS:-affine homography affarray8 affarray32 combo})
views=(${TAV_BENCH_VIEWS:-h0 h30 h45 h90 adjust})

# run NAME DIR ISA THREADS COMMAND...: appends "seconds peakKB" to
# $DIR/out/NAME.times; ISA "best" leaves TAV_ISA unset.
run() {
  local name=$1 dir=$2 isa=$3 threads=$4; shift 4
  rm -f "$dir/out/000000.pgm"
  if [ "$isa" = best ]; then
    (cd "$dir/out" && env -u TAV_ISA OMP_NUM_THREADS="$threads" "$timer" "$@" > /dev/null) 2>> "$dir/out/$name.times"
  else
    (cd "$dir/out" && TAV_ISA=$isa OMP_NUM_THREADS="$threads" "$timer" "$@" > /dev/null) 2>> "$dir/out/$name.times"
  fi
}

threads=$(nproc)
jobs=(baseline plain plain_avx2 blend_fixlight blend_fixlight_avx2 plain_1t blend_fixlight_1t)
printf "%-11s %-6s %-20s %9s %10s\n" kind view job "median s" "peak MB"
for kind in "${kinds[@]}"; do
  for view in "${views[@]}"; do
    dir=$(frameDir "$generator" "$kind" "$view")
    mkdir -p "$dir/out"
    rm -f "$dir"/out/*.times
    args=(-frame 0 -pose "$dir/pose.xml" "$dir/data")
    for ((i = 0; i < runs; i++)); do
      run baseline "$dir" best "$threads" "$baseline" "${args[@]}"
      run plain "$dir" best "$threads" "$render" "${args[@]}"
      run plain_avx2 "$dir" avx2 "$threads" "$render" "${args[@]}"
      run blend_fixlight "$dir" best "$threads" "$render" -blend -fixlight "${args[@]}"
      run blend_fixlight_avx2 "$dir" avx2 "$threads" "$render" -blend -fixlight "${args[@]}"
      run plain_1t "$dir" best 1 "$render" "${args[@]}"
      run blend_fixlight_1t "$dir" best 1 "$render" -blend -fixlight "${args[@]}"
    done
    declare -A t m
    for job in "${jobs[@]}"; do
      t[$job]=$(cut -d' ' -f1 "$dir/out/$job.times" | median)
      m[$job]=$(cut -d' ' -f2 "$dir/out/$job.times" | median)
      printf "%-11s %-6s %-20s %9.3f %10.1f\n" "$kind" "$view" "$job" "${t[$job]}" "$(calc "${m[$job]} / 1024" 1)"
    done
    inBytes=$(cat "$dir"/data/*-01000000-*.raw | wc -c)
    outBytes=$(stat -c %s "$dir/out/000000.pgm")
    io=$(calc "($inBytes + $outBytes) / 1024" 0)
    tb=${t[baseline]}
    echo "$kind $view 2 plain/baseline $(calc "${t[plain]} / $tb") (avx2 $(calc "${t[plain_avx2]} / $tb"))"
    echo "$kind $view 3 blend_fixlight/baseline $(calc "${t[blend_fixlight]} / $tb") (avx2 $(calc "${t[blend_fixlight_avx2]} / $tb"))"
    echo "$kind $view 4 threads 1->$threads speed-up: plain $(calc "${t[plain_1t]} / ${t[plain]}"), blend_fixlight $(calc "${t[blend_fixlight_1t]} / ${t[blend_fixlight]}")"
    echo "$kind $view 5 peak/(in+out) plain $(calc "${m[plain]} / $io"), blend_fixlight $(calc "${m[blend_fixlight]} / $io") (in+out $(calc "$io / 1024" 1) MB)"
    unset t m
  done

  if [ "${TAV_BENCH_BATCH:-1}" != 0 ]; then
    dir=$(frameDir "$generator" "$kind" h0 1 --frames 4)
    out=$(mktemp -d)
    rm -f "$dir/batch.times"
    for ((i = 0; i < runs; i++)); do
      rm -f "$out"/*.pgm
      "$timer" "$batch" -blend -fixlight -jobs 2 -out "$out" -frames 0:3 \
        -pose "$dir/pose.xml" "$dir/data" > /dev/null 2>> "$dir/batch.times"
    done
    s=$(cut -d' ' -f1 "$dir/batch.times" | median)
    px=$(head -c 64 "$out/000000.pgm" | awk 'NR == 2 {print $1 * $2}')
    rm -rf "$out"
    echo "$kind h0 6 batch -blend -fixlight -jobs 2: $(calc "4 / $s") frames/s, $(calc "4 * $px / 1e6 / $s" 1) MP/s"
  fi
done
