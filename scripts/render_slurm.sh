#!/usr/bin/env bash
# A Slurm job array that renders a frame range cut into SLICES even slices;
# array task i renders slice i with tav_wa_render_frames.
#
#   sbatch --array=0-15 scripts/render_slurm.sh -n 16 FIRST:LAST OUT_DIR POSE DATASET [-blend] [-fixlight]
#
#   -n SLICES  the number of slices, the same for every submission of a range.
#              With C frames, slice i holds frames FIRST + floor(i*C/SLICES)
#              to FIRST + floor((i+1)*C/SLICES) - 1, whichever tasks run, so
#              a failed task is resubmitted alone with the same arguments
#              (sbatch --array=7 scripts/render_slurm.sh -n 16 ...). A task id
#              outside 0 to SLICES-1 fails.
#
# Frames already complete are skipped. tav_wa_render_frames is taken from
# $TAV_BIN if set, else from build/app under the folder sbatch was run from
# ($SLURM_SUBMIT_DIR: Slurm runs a copy of this script from its own spool).
# Relative paths are taken from that folder too; every node must see them.
#SBATCH --job-name=tav_render
#SBATCH --cpus-per-task=2
#SBATCH --output=tav_render_%A_%a.log
set -euo pipefail
usage() { sed -n '2,17p' "$0" >&2; exit 2; }
fail() { echo "render_slurm.sh: $*" >&2; exit 1; }
slices=""
while getopts "n:" opt; do
  case $opt in
    n) slices=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -lt 4 ] || [ -z "$slices" ]; then usage; fi
range=$1 out=$2 pose=$3 data=$4; shift 4
number='^(0|[1-9][0-9]{0,9})$'
first=${range%%:*} last=${range#*:}
[[ $first =~ $number && $last =~ $number ]] && [ "$first" -le "$last" ] ||
  fail "cannot read the frame range '$range' (FIRST:LAST, FIRST <= LAST)"
count=$((last - first + 1))
[[ $slices =~ $number ]] && [ "$slices" -ge 1 ] && [ "$slices" -le "$count" ] ||
  fail "cannot cut $count frames into '$slices' slices (1 to $count)"
task=${SLURM_ARRAY_TASK_ID:-}
[ -n "$task" ] || fail "not a Slurm array task (submit it with sbatch --array=...)"
[[ $task =~ $number ]] && [ "$task" -lt "$slices" ] ||
  fail "task $task is outside the $slices slices (ids 0 to $((slices - 1)))"
from=$((first + task * count / slices))
to=$((first + (task + 1) * count / slices - 1))

bin=${TAV_BIN:-${SLURM_SUBMIT_DIR:-.}/build/app}
[ -x "$bin/tav_wa_render_frames" ] ||
  fail "no tav_wa_render_frames in '$bin' (set TAV_BIN to its folder)"
cpus=${SLURM_CPUS_PER_TASK:-1}
echo "Task $task of $slices on $(hostname): frames $from:$to"
mkdir -p "$out"
# The frames rendered at once share the task's CPUs, whatever the node has.
OMP_NUM_THREADS=$cpus exec "$bin/tav_wa_render_frames" -jobs "$cpus" \
  -skip-existing -frames "$from:$to" -out "$out" -pose "$pose" "$@" "$data"
