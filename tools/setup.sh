#!/usr/bin/env bash
# Installs everything the build and the tests need on Debian 12, as root, without questions.
# Does nothing when all of it is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

DEB_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libcpp-httplib-dev nlohmann-json3-dev libfmt-dev libre2-dev libzip-dev
  libturbojpeg0-dev libspng-dev libgif-dev libgflags-dev librtmidi-dev
  libcurl4-openssl-dev libssl-dev libboost-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  chromium fonts-noto-color-emoji fonts-symbola
  ffmpeg zip zbar-tools curl
  clang-16 libc++-16-dev libc++abi-16-dev g++-mingw-w64-x86-64-posix
)

missing=()
for p in "${DEB_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js may come from elsewhere than Debian (it brings its own npm); only install Debian's when absent.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  echo "setup: installing ${missing[*]}"
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Page dependencies and the browser test driver, pinned by package-lock.json.
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
