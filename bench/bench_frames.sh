# Generated benchmark frames, sourced by render_bench.sh and
# compare_renderers.sh.
#
# A frame is a warp kind and a view of the rig:
#   kinds: affine, homography, affarray8, affarray32 (affine arrays with 8 and
#          32 cells per side), combo (combined warp);
#   views: h0, h30, h45, h90 (the whole rig turned by that heading in the
#          mosaic plane) and adjust (heading 0, cameras 1, 4 and 5 stored
#          mirrored or turned and undone by the layout's adjustments).
# Frames are generated once and cached in $TAV_BENCH_DATA (default
# /tmp/tav_bench_data), one directory per kind, view and scale.

data=${TAV_BENCH_DATA:-/tmp/tav_bench_data}

declare -A kindArgs=(
  [affine]="--warp affine" [homography]="--warp homography"
  [affarray8]="--warp affarray --mesh 8" [affarray32]="--warp affarray --mesh 32"
  [combo]="--warp combo --mesh 8")

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
calc() { awk "BEGIN {printf \"%.${2:-2}f\", $1}"; }

# viewArgs VIEW: the generator's options of a view.
viewArgs() {
  case $1 in
    h0) ;;
    h[0-9]*) echo "--heading ${1#h}" ;;
    adjust) echo "--adjust" ;;
    *) echo "bench: unknown view $1" >&2; return 1 ;;
  esac
}

# frameDir GENERATOR KIND VIEW [SCALE [EXTRA...]]: generates the frame once
# and prints its directory (holding pose.xml and data/).
frameDir() {
  local generator=$1 kind=$2 view=$3 scale=${4:-1}
  shift 4 2> /dev/null || shift $#
  local dir="$data/${kind}_$view"
  [ "$scale" != 1 ] && dir="${dir}_scale$scale"
  [ $# -gt 0 ] && dir="${dir}_$(echo "$*" | tr -c 'a-zA-Z0-9\n' '_')"
  [ -n "${kindArgs[$kind]:-}" ] || { echo "bench: unknown kind $kind" >&2; return 1; }
  if [ ! -f "$dir/pose.xml" ]; then
    # shellcheck disable=SC2046,SC2086
    "$generator" --out "$dir" ${kindArgs[$kind]} $(viewArgs "$view") \
      --scale "$scale" --random-gains 0.1 --no-truth "$@" > /dev/null
  fi
  echo "$dir"
}
