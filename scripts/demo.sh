#!/usr/bin/env bash
# Renders the built-in demo with the binaries of the given build directory.
set -euo pipefail
build=${1:-build}
"$build/app/tav_wa_render_mosaic" || true
