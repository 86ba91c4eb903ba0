#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running Quorvel need.
# Safe to run again: packages already present are skipped.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  qt6-base-dev libgl-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libpng-dev libtiff-dev libcli11-dev
  libavformat-dev libavcodec-dev libavutil-dev
  fonts-ipafont-gothic
  xvfb xauth
)
# The fuzz target needs clang with its fuzzer runtime; libclang-rt-dev is the
# runtime of the release that the clang package installs.
if [ "${QUORVEL_WITH_FUZZ:-1}" = 1 ]; then
  packages+=(clang libclang-rt-dev)
fi
# Benchmark comparisons only.
if [ "${QUORVEL_WITH_BENCH_TOOLS:-0}" = 1 ]; then
  packages+=(imagemagick hyperfine time python3 ffmpeg)
fi

# The sample-making scripts in samples/ only.
if [ "${QUORVEL_WITH_SAMPLE_TOOLS:-0}" = 1 ]; then
  packages+=(python3-numpy)
fi

# The README's screenshot only.
if [ "${QUORVEL_WITH_SCREENSHOT_TOOLS:-0}" = 1 ]; then
  packages+=(openbox xdotool imagemagick)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
