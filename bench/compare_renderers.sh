#!/usr/bin/env bash
# Alternated whole-process runs of two renderer binaries (for instance the
# build before and after a change) on generated frames, with a byte
# comparison of their outputs.
#
#   bench/compare_renderers.sh BUILD_DIR OLD_RENDERER NEW_RENDERER [RUNS]
#
# BUILD_DIR provides the dataset generator and the timer; OLD_RENDERER and
# NEW_RENDERER are tav_wa_render_mosaic executables. For each warp kind
# (TAV_BENCH_KINDS, default all five), each view of the rig
# (TAV_BENCH_VIEWS, default "h0 h30 h45 h90 adjust"; see bench_frames.sh)
# and each mode (TAV_BENCH_MODES, default "plain fixlight blend
# blend_fixlight"), the two renderers run one after the other, in
# alternating order, RUNS times (default 5), with each thread count of
# TAV_BENCH_THREADS (default "2 1"); prints the medians, the ratio new/old,
# and whether the two outputs are byte-identical. TAV_BENCH_SCALE (default
# 1) scales the generated frames: 0.25 makes a quick byte check. Exits with
# status 1 when any output differs. On a machine shared with other work the
# ratios of one session are the figures to trust.
set -euo pipefail
here=$(dirname "$0")
build=$(cd "$1" && pwd)
old=$(readlink -f "$2")
new=$(readlink -f "$3")
runs=${4:-5}
# shellcheck source=bench/bench_frames.sh
. "$here/bench_frames.sh"
timer="$build/bench/tav_run_timed"
mkdir -p "$data"

declare -A modeArgs=([plain]="" [fixlight]="-fixlight" [blend]="-blend"
  [blend_fixlight]="-blend -fixlight")
kinds=(${TAV_BENCH_KINDS:-affine homography affarray8 affarray32 combo})
views=(${TAV_BENCH_VIEWS:-h0 h30 h45 h90 adjust})
modes=(${TAV_BENCH_MODES:-plain fixlight blend blend_fixlight})
threadCounts=(${TAV_BENCH_THREADS:-2 1})
scale=${TAV_BENCH_SCALE:-1}

differ=0
printf "%-11s %-6s %-15s %3s %8s %8s %6s %9s %9s %s\n" kind view mode thr \
  "old s" "new s" new/old "old MB" "new MB" output
for kind in "${kinds[@]}"; do
  for view in "${views[@]}"; do
    dir=$(frameDir "$build/tools/tav_make_dataset" "$kind" "$view" "$scale")
    for mode in "${modes[@]}"; do
      for threads in "${threadCounts[@]}"; do
        work=$(mktemp -d)
        mkdir -p "$work/old" "$work/new"
        for ((i = 0; i < runs; i++)); do
          # The order swaps every run: a run pays for the write-back of the
          # output the run before it wrote.
          order="old new"
          [ $((i % 2)) = 1 ] && order="new old"
          for which in $order; do
            bin=$old
            [ "$which" = new ] && bin=$new
            rm -f "$work/$which/000000.pgm"
            # shellcheck disable=SC2086
            (cd "$work/$which" && OMP_NUM_THREADS=$threads "$timer" "$bin" \
              ${modeArgs[$mode]} -frame 0 -pose "$dir/pose.xml" "$dir/data" \
              > /dev/null) 2>> "$work/$which.times"
          done
        done
        same=identical
        if ! cmp -s "$work/old/000000.pgm" "$work/new/000000.pgm"; then
          same=DIFFERENT
          differ=1
        fi
        to=$(cut -d' ' -f1 "$work/old.times" | median)
        tn=$(cut -d' ' -f1 "$work/new.times" | median)
        mo=$(cut -d' ' -f2 "$work/old.times" | median)
        mn=$(cut -d' ' -f2 "$work/new.times" | median)
        printf "%-11s %-6s %-15s %3s %8.3f %8.3f %6s %9.1f %9.1f %s\n" \
          "$kind" "$view" "$mode" "$threads" "$to" "$tn" "$(calc "$tn / $to")" \
          "$(calc "$mo / 1024" 1)" "$(calc "$mn / 1024" 1)" "$same"
        rm -rf "$work"
      done
    done
  done
done
exit $differ
