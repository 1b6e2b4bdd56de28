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
# (TAV_ISA=avx2), and both with one OpenMP thread, in a new random order in
# every round (TAV_BENCH_SEED, default 1, repeats the orders): on a virtual
# machine a run is slower when the run before it freed less memory than it
# needs (fresh pages the host must back first), so a fixed order would favour
# whichever job follows the largest one. The output file is removed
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
# After each frame's runs, tav_cpu_probe prints how fast each processor
# reached memory just then ("KIND VIEW probe cpu N: ..."): copy bandwidth,
# dependent-load latency and first-touch cost. A one-thread run is as fast
# as the processor it lands on, and a two-thread run needs both, so one
# processor slower than the other at memory lowers figure 4.
# TAV_BENCH_WARM_MB=N touches and frees N MB (tav_warm_pages) before every
# timed run, so that the run's fresh pages are ones the host backs already:
# a diagnostic that takes the machine's first-touch cost out of the figures
# (about 1536 covers a -blend -fixlight render). Unset by default.
# TAV_BENCH_JOBS limits the jobs besides the baseline (for instance "plain
# plain_avx2"). Quiet the machine first: other load makes every figure noisy; compare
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
warmer="$build/bench/tav_warm_pages"
probe="$build/bench/tav_cpu_probe"
for program in "$timer" "$render" "$batch" "$baseline" "$generator" "$warmer" "$probe"; do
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
  [ -n "${TAV_BENCH_WARM_MB:-}" ] && "$warmer" "$TAV_BENCH_WARM_MB"
  if [ "$isa" = best ]; then
    (cd "$dir/out" && env -u TAV_ISA OMP_NUM_THREADS="$threads" "$timer" "$@" > /dev/null) 2>> "$dir/out/$name.times"
  else
    (cd "$dir/out" && TAV_ISA=$isa OMP_NUM_THREADS="$threads" "$timer" "$@" > /dev/null) 2>> "$dir/out/$name.times"
  fi
}

# shuffled WORD...: the words in a random order (Fisher-Yates over bash's
# generator, seeded once below, so that a seed repeats the orders).
shuffled() {
  local words=("$@") k j w
  for ((k = ${#words[@]} - 1; k > 0; k--)); do
    j=$((RANDOM % (k + 1)))
    w=${words[k]}; words[k]=${words[j]}; words[j]=$w
  done
  printf "%s\n" "${words[@]}"
}
RANDOM=${TAV_BENCH_SEED:-1}

threads=$(nproc)
jobs=(baseline plain plain_avx2 blend_fixlight blend_fixlight_avx2 plain_1t blend_fixlight_1t)
[ -n "${TAV_BENCH_JOBS:-}" ] && jobs=(baseline $TAV_BENCH_JOBS)
declare -A wanted
for job in "${jobs[@]}"; do wanted[$job]=1; done
printf "%-11s %-6s %-20s %9s %10s\n" kind view job "median s" "peak MB"
for kind in "${kinds[@]}"; do
  for view in "${views[@]}"; do
    dir=$(frameDir "$generator" "$kind" "$view")
    mkdir -p "$dir/out"
    rm -f "$dir"/out/*.times
    args=(-frame 0 -pose "$dir/pose.xml" "$dir/data")
    for ((i = 0; i < runs; i++)); do
      for job in $(shuffled "${jobs[@]}"); do
        case $job in
          baseline) run baseline "$dir" best "$threads" "$baseline" "${args[@]}" ;;
          plain) run plain "$dir" best "$threads" "$render" "${args[@]}" ;;
          plain_avx2) run plain_avx2 "$dir" avx2 "$threads" "$render" "${args[@]}" ;;
          blend_fixlight) run blend_fixlight "$dir" best "$threads" "$render" -blend -fixlight "${args[@]}" ;;
          blend_fixlight_avx2) run blend_fixlight_avx2 "$dir" avx2 "$threads" "$render" -blend -fixlight "${args[@]}" ;;
          plain_1t) run plain_1t "$dir" best 1 "$render" "${args[@]}" ;;
          blend_fixlight_1t) run blend_fixlight_1t "$dir" best 1 "$render" -blend -fixlight "${args[@]}" ;;
          *) echo "render_bench.sh: unknown job $job" >&2; exit 2 ;;
        esac
      done
    done
    declare -A t m
    for job in "${jobs[@]}"; do
      [ -n "${wanted[$job]:-}" ] || continue
      t[$job]=$(cut -d' ' -f1 "$dir/out/$job.times" | median)
      m[$job]=$(cut -d' ' -f2 "$dir/out/$job.times" | median)
      printf "%-11s %-6s %-20s %9.3f %10.1f\n" "$kind" "$view" "$job" "${t[$job]}" "$(calc "${m[$job]} / 1024" 1)"
    done
    inBytes=$(cat "$dir"/data/*-01000000-*.raw | wc -c)
    outBytes=$(stat -c %s "$dir/out/000000.pgm")
    io=$(calc "($inBytes + $outBytes) / 1024" 0)
    tb=${t[baseline]}
    # Figures of the jobs that ran ("-" for the others).
    fig() { if [ -n "${wanted[$1]:-}" ] && [ -n "${wanted[$2]:-}" ]; then calc "${t[$1]} / ${t[$2]}"; else echo -; fi; }
    mem() { if [ -n "${wanted[$1]:-}" ]; then calc "${m[$1]} / $io"; else echo -; fi; }
    echo "$kind $view 2 plain/baseline $(fig plain baseline) (avx2 $(fig plain_avx2 baseline))"
    echo "$kind $view 3 blend_fixlight/baseline $(fig blend_fixlight baseline) (avx2 $(fig blend_fixlight_avx2 baseline))"
    echo "$kind $view 4 threads 1->$threads speed-up: plain $(fig plain_1t plain), blend_fixlight $(fig blend_fixlight_1t blend_fixlight)"
    echo "$kind $view 5 peak/(in+out) plain $(mem plain), blend_fixlight $(mem blend_fixlight) (in+out $(calc "$io / 1024" 1) MB)"
    "$probe" | sed "s/^/$kind $view probe /"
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
