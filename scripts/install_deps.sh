#!/usr/bin/env bash
# Installs the build and test dependencies: Debian packages, then the node
# packages pinned in package-lock.json (the viewer's library, the browser
# test's driver). Idempotent: when everything is present it only checks.
set -euo pipefail

packages=(cmake make g++ libopencv-core-dev libopencv-imgproc-dev
          libopencv-imgcodecs-dev libexpat1-dev libtiff-dev libgtest-dev
          libbenchmark-dev libclang-rt-dev clang-format gdal-bin python3-gdal
          parallel slurm-wlm munge openssh-server openssh-client
          chromium nodejs)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Debian's nodejs comes without npm; some other builds of nodejs bring it.
if ! command -v npm > /dev/null; then missing+=(npm); fi
if [ ${#missing[@]} -ne 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Node packages, again only when the lock file changed since the last install.
cd "$(dirname "$0")/.."
if ! cmp -s package-lock.json node_modules/.installed-lock.json 2>/dev/null; then
  echo "Installing the node packages (npm ci)"
  PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json node_modules/.installed-lock.json
fi
