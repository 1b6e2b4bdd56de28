#!/usr/bin/env bash
# A Slurm job array that renders a frame range; each array task renders one
# contiguous slice of it with tav_wa_render_frames.
#
#   sbatch --array=0-15 scripts/render_slurm.sh FIRST:LAST OUT_DIR POSE DATASET [-blend] [-fixlight]
#
# The task index selects the slice: with T tasks, task i renders frames
# FIRST + i*S .. min(LAST, FIRST + (i+1)*S - 1) where S = ceil(count / T).
# Frames that are already complete are skipped, so a failed task can simply
# be resubmitted (sbatch --array=<i> ...). Set TAV_BIN to the folder holding
# tav_wa_render_frames (default: build/app next to this script); OUT_DIR,
# POSE and DATASET must be on a file system every node sees.
#SBATCH --job-name=tav_render
#SBATCH --cpus-per-task=2
#SBATCH --output=tav_render_%A_%a.log
set -euo pipefail
if [ $# -lt 4 ]; then sed -n '2,13p' "$0"; exit 2; fi
range=$1 out=$2 pose=$3 data=$4; shift 4
first=${range%%:*} last=${range##*:}
task=${SLURM_ARRAY_TASK_ID:-0}
tasks=${SLURM_ARRAY_TASK_COUNT:-1}
count=$((last - first + 1))
slice=$(((count + tasks - 1) / tasks))
from=$((first + task * slice))
to=$((from + slice - 1))
[ "$to" -gt "$last" ] && to=$last
[ "$from" -gt "$last" ] && { echo "task $task: nothing to render"; exit 0; }
bin=${TAV_BIN:-$(cd "$(dirname "$0")" && pwd)/../build/app}
mkdir -p "$out"
exec "$bin/tav_wa_render_frames" -jobs "${SLURM_CPUS_PER_TASK:-1}" -skip-existing \
  -frames "$from:$to" -out "$out" -pose "$pose" "$@" "$data"
