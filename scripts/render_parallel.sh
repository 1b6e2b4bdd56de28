#!/usr/bin/env bash
# Renders a frame range across machines (or local workers) with GNU parallel.
#
#   scripts/render_parallel.sh [-j JOBS] [-t THREADS] [-S LOGINS] [-b BIN_DIR] FIRST:LAST OUT_DIR POSE DATASET [-blend] [-fixlight]
#
#   -j JOBS     frames rendered at once on each machine (default: 1 per core)
#   -t THREADS  threads of each frame (default: 1)
#   -S LOGINS   GNU parallel --sshlogin list, e.g. "8/node1,8/node2,:" (":" is
#               this machine); default: this machine only. GNU parallel's
#               --ssh command (or $PARALLEL_SSH) reaches the others.
#   -b BIN_DIR  where tav_wa_render_frames lives on every machine (default: the
#               build/app folder next to this script)
#
# Every frame is one task: `tav_wa_render_frames -frames F:F -skip-existing`,
# so a task that is run twice, or a run that is restarted after an
# interruption, skips the frames that are already complete. OUT_DIR, POSE,
# DATASET and BIN_DIR must mean the same on every machine (a shared file
# system); relative paths are made absolute here first. Output files are
# written atomically. A failed frame is named with its machine at the end;
# the exit status is then 1.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
usage() { sed -n '2,21p' "$0" >&2; exit 2; }
fail() { echo "render_parallel.sh: $*" >&2; exit 1; }
absolute() { case $1 in /*) printf '%s' "$1" ;; *) printf '%s/%s' "$PWD" "$1" ;; esac; }
jobs="100%"
threads=1
logins=":"
bin="$here/../build/app"
while getopts "j:t:S:b:" opt; do
  case $opt in
    j) jobs=$OPTARG ;;
    t) threads=$OPTARG ;;
    S) logins=$OPTARG ;;
    b) bin=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -lt 4 ]; then usage; fi
range=$1 out=$(absolute "$2") pose=$(absolute "$3") data=$(absolute "$4")
shift 4
bin=$(absolute "$bin")
number='^(0|[1-9][0-9]{0,9})$'
first=${range%%:*} last=${range#*:}
[[ $first =~ $number && $last =~ $number ]] && [ "$first" -le "$last" ] ||
  fail "cannot read the frame range '$range' (FIRST:LAST, FIRST <= LAST)"
[[ $threads =~ $number ]] && [ "$threads" -ge 1 ] ||
  fail "cannot use '$threads' as the number of threads"
command -v parallel > /dev/null ||
  fail "GNU parallel is not installed (apt-get install parallel)"
mkdir -p "$out"
joblog=$(mktemp)
trap 'rm -f "$joblog"' EXIT

# -q quotes every word for the shell that runs it, here or over ssh, so paths
# with spaces or shell characters arrive whole.
status=0
seq "$first" "$last" |
  parallel --will-cite -q --sshlogin "$logins" -j "$jobs" --halt never \
    --line-buffer --joblog "$joblog" \
    env OMP_NUM_THREADS="$threads" "$bin/tav_wa_render_frames" -jobs 1 \
    -skip-existing -frames {}:{} -out "$out" -pose "$pose" "$@" "$data" ||
  status=$?
# Joblog columns: Seq Host Starttime JobRuntime Send Receive Exitval Signal
# Command; the sequence number is the frame's place in the range.
failed=$(awk -F'\t' -v first="$first" 'NR > 1 && ($7 != 0 || $8 != 0) {
    host = $2 == ":" ? "this machine" : $2
    how = $8 != 0 ? "signal " $8 : "exit status " $7
    printf "Frame %d failed on %s (%s)\n", first + $1 - 1, host, how
  }' "$joblog")
if [ -n "$failed" ]; then
  echo "$failed"
  echo "$(printf '%s\n' "$failed" | wc -l) of $((last - first + 1)) frames failed"
fi
if [ "$status" -ne 0 ] || [ -n "$failed" ]; then exit 1; fi
