#!/usr/bin/env bash
# The built-in demo: generates a three-frame six-camera WPAFB09 dataset (full
# size camera files, cameras with slightly different gains, some cameras
# stored mirrored or turned), renders frame 0 plainly and with -blend
# -fixlight, writes PNG copies for viewing and the TIFF form for GIS tools,
# and renders the three frames blended into a browser viewer folder.
# Usage: scripts/demo.sh [BUILD_DIR]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
demo=demo
mkdir -p "$demo"
cd "$demo"

echo "== Generating a synthetic dataset in $PWD/dataset"
"$build/tools/tav_make_dataset" --out dataset --warp affarray --mesh 8 \
  --random-gains 0.12 --adjust --seed 7 --frames 3 > /dev/null

render() {  # render NAME [options...]
  local name=$1; shift
  mkdir -p "$name"
  echo "== Rendering frame 0 ($name)"
  TIMEFORMAT="   rendered in %R s"
  time (cd "$name" && "$build/app/tav_wa_render_mosaic" "$@" -frame 0 \
          -pose ../dataset/pose.xml ../dataset/data)
  "$build/tools/tav_pgm_to_png" "$name/000000.pgm" "$name/000000.png" 0.25
  "$build/tools/tav_compare_pgm" "$name/000000.pgm" dataset/truth_000000.pgm dataset/coverage.pgm |
    sed 's/^/   against the ground truth: /'
  "$build/app/tav_wa_render_frames" "$@" -format tiff -frames 0:0 -out "$name" \
    -pose dataset/pose.xml dataset/data > /dev/null
  echo "   TIFF form: $name/000000.tif ($(du -k "$name/000000.tif" | cut -f1) KB," \
       "PGM $(du -k "$name/000000.pgm" | cut -f1) KB), sidecar $name/000000.json"
}
render plain
render blended -blend -fixlight

echo "== Rendering frames 0 to 2 (blended) into the viewer folder $PWD/viewer"
mkdir -p frames
"$build/app/tav_wa_render_frames" -blend -fixlight -out frames -tiles viewer \
  -frames 0:2 -pose dataset/pose.xml dataset/data | grep -E '^(Frame [0-9]+ rendered|Rendered|\*\*\*)' |
  sed 's/^/   /'

echo
echo "Mosaics: $PWD/plain/000000.pgm (PNG copy: $PWD/plain/000000.png)"
echo "         $PWD/blended/000000.pgm (PNG copy: $PWD/blended/000000.png)"
echo "TIFF forms for GIS tools (gdalinfo, QGIS): $PWD/plain/000000.tif, $PWD/blended/000000.tif"
echo "Viewer:  serve it with  python3 -m http.server 8000 --bind 127.0.0.1 --directory $PWD/viewer"
echo "         then open       http://127.0.0.1:8000/"
exit 0
