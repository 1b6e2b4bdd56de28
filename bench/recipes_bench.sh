#!/usr/bin/env bash
# Throughput of 12 generated full-size frames through the many-machine
# recipes, against tav_wa_render_frames -jobs 2 on this machine. The Slurm
# and ssh recipes run on a one-node cluster and an sshd to 127.0.0.1 started
# for the benchmark (tests/scripts/one_node_cluster.sh: root only). Runs are
# alternated; prints the median seconds, frames/s and the ratio to -jobs 2.
#
#   bench/recipes_bench.sh [BUILD_DIR] [RUNS] [OPTIONS...]
#
# OPTIONS go to every render (e.g. -blend -fixlight). The dataset is cached in
# $TAV_BENCH_DATA (default /tmp/tav_bench_data/recipes12).
set -uo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-3}
shift 2 || shift $#
here=$(cd "$(dirname "$0")" && pwd)
data=${TAV_BENCH_DATA:-/tmp/tav_bench_data}/recipes12
if [ ! -f "$data/pose.xml" ]; then
  "$build/tools/tav_make_dataset" --out "$data" --warp affine --frames 12 \
    --random-gains 0.1 --no-truth > /dev/null || exit 1
fi
. "$here/../tests/scripts/one_node_cluster.sh"
sub=$T/sub
mkdir -p "$sub/build"
ln -s "$here/../scripts" "$sub/scripts"
ln -s "$build/app" "$sub/build/app"
submit_timeout=1200
pose=$data/pose.xml ds=$data/data

names=(frames_jobs2 parallel_local parallel_local_t2 parallel_ssh slurm_6x2 slurm_12x1)
declare -A label=(
  [frames_jobs2]="tav_wa_render_frames -jobs 2"
  [parallel_local]="render_parallel.sh (this machine)"
  [parallel_local_t2]="render_parallel.sh -t 2"
  [parallel_ssh]="render_parallel.sh -S 2/tavnode (ssh)"
  [slurm_6x2]="render_slurm.sh -n 6, 2 CPUs a task"
  [slurm_12x1]="render_slurm.sh -n 12, 1 CPU a task")
run() {  # run NAME OUT_DIR
  local out=$2
  case $1 in
    frames_jobs2) "$build/app/tav_wa_render_frames" -jobs 2 -frames 0:11 -out "$out" \
                    -pose "$pose" "${opts[@]}" "$ds" ;;
    parallel_local) "$sub/scripts/render_parallel.sh" -b "$build/app" 0:11 "$out" "$pose" "$ds" "${opts[@]}" ;;
    parallel_local_t2) "$sub/scripts/render_parallel.sh" -t 2 -b "$build/app" 0:11 "$out" "$pose" "$ds" "${opts[@]}" ;;
    parallel_ssh) "$sub/scripts/render_parallel.sh" -S 2/tavnode -b "$build/app" 0:11 "$out" "$pose" "$ds" "${opts[@]}" ;;
    slurm_6x2) submit --array=0-5 scripts/render_slurm.sh -n 6 0:11 "$out" "$pose" "$ds" "${opts[@]}" ;;
    slurm_12x1) submit --array=0-11 --cpus-per-task=1 scripts/render_slurm.sh -n 12 0:11 "$out" "$pose" "$ds" "${opts[@]}" ;;
  esac > /dev/null 2>&1
}
opts=("$@")
declare -A times
for r in $(seq "$runs"); do
  # Alternate the order from run to run.
  order=("${names[@]}")
  [ $((r % 2)) -eq 0 ] && order=($(printf '%s\n' "${names[@]}" | tac))
  for name in "${order[@]}"; do
    out=$T/out_$name
    rm -rf "$out"; mkdir -p "$out"
    start=$(date +%s.%N)
    run "$name" "$out"
    end=$(date +%s.%N)
    n=$(find "$out" -name '*.pgm' | wc -l)
    [ "$n" -eq 12 ] || echo "$name: $n of 12 frames"
    times[$name]+="$(awk "BEGIN {print $end - $start}") "
  done
done
median() { tr ' ' '\n' | grep . | sort -g | awk '{v[NR] = $1} END {print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
base=$(median <<< "${times[frames_jobs2]}")
for name in "${names[@]}"; do
  m=$(median <<< "${times[$name]}")
  awk -v l="${label[$name]}" -v m="$m" -v b="$base" -v all="${times[$name]}" \
    'BEGIN { printf "%-40s %6.2f s  %5.2f frames/s  %5.2fx the time of -jobs 2  (runs: %s)\n", l, m, 12 / m, m / b, all }'
done
