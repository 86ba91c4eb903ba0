#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running Quorvel need.
# Safe to run again: packages already present are skipped. As root it installs
# them with apt-get, otherwise through sudo; a user without sudo is told in one
# line which command to run as root, and the script ends with status 1.
#
# Switches (environment variables, 1 to turn on):
#   QUORVEL_WITH_FUZZ=0            leave out clang and its fuzzer runtime (on by default)
#   QUORVEL_WITH_BENCH_TOOLS=1     the benchmarks' comparison programs
#   QUORVEL_WITH_SAMPLE_TOOLS=1    python3 with numpy and Pillow, for the scripts in samples/
#   QUORVEL_WITH_SCREENSHOT_TOOLS=1  the README's screenshot
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format git
  qt6-base-dev libgl-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libpng-dev libtiff-dev libcli11-dev
  libavformat-dev libavcodec-dev libavutil-dev
  fonts-ipafont-gothic
  xvfb xauth
  zsh          # the zsh completion's test
  file dpkg-dev  # the Debian package's dependencies (dpkg-shlibdeps)
  parallel ffmpeg  # the README's segments recipe, run by its test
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

# The scripts in samples/ only: numpy for the captures, Pillow for the PNG
# and TIFF pictures that make_stack_captures.py --psnr reads.
if [ "${QUORVEL_WITH_SAMPLE_TOOLS:-0}" = 1 ]; then
  packages+=(python3 python3-numpy python3-pil)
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

install=(apt-get install -y -q --no-install-recommends "${missing[@]}")
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps.sh: Debian packages are missing; as root, run: apt-get update && ${install[*]}" >&2
    exit 1
  fi
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" "${install[@]}"
