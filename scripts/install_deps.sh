#!/usr/bin/env bash
# Installs the build and test dependencies from Debian packages. Idempotent:
# when everything is present it only checks and returns.
set -euo pipefail

packages=(cmake make g++ libopencv-core-dev libopencv-imgproc-dev
          libopencv-imgcodecs-dev libexpat1-dev libgtest-dev libbenchmark-dev
          parallel libclang-rt-dev)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
