#!/usr/bin/env bash
# Renders a frame range across machines (or local workers) with GNU parallel.
#
#   scripts/render_parallel.sh [-j JOBS] [-S LOGINS] [-b BIN_DIR] FIRST:LAST OUT_DIR POSE DATASET [-blend] [-fixlight]
#
#   -j JOBS    frames rendered at once on each machine (default: 1 per core)
#   -S LOGINS  GNU parallel --sshlogin list, e.g. "8/node1,8/node2,:" (":" is
#              this machine); default: this machine only
#   -b BIN_DIR where tav_wa_render_frames lives on every machine (default: the
#              build/app folder next to this script)
#
# Every frame is one task: `tav_wa_render_frames -frames F:F -skip-existing`,
# so a task that is run twice, or a run that is restarted after an
# interruption, skips the frames that are already complete. OUT_DIR, POSE and
# DATASET must be absolute paths that mean the same on every machine (a shared
# file system); output files are written atomically. Exits with 1 if any frame
# failed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
jobs="100%"
logins=":"
bin="$here/../build/app"
while getopts "j:S:b:" opt; do
  case $opt in
    j) jobs=$OPTARG ;;
    S) logins=$OPTARG ;;
    b) bin=$OPTARG ;;
    *) sed -n '2,18p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -lt 4 ]; then sed -n '2,18p' "$0"; exit 2; fi
range=$1 out=$2 pose=$3 data=$4; shift 4
first=${range%%:*} last=${range##*:}
command -v parallel > /dev/null || { echo "GNU parallel is not installed (apt-get install parallel)" >&2; exit 2; }
mkdir -p "$out"
bin=$(cd "$bin" && pwd)

seq "$first" "$last" |
  parallel --will-cite --sshlogin "$logins" -j "$jobs" --halt never --line-buffer \
    "$bin/tav_wa_render_frames" -jobs 1 -skip-existing -frames {}:{} \
    -out "$out" -pose "$pose" "$@" "$data"
