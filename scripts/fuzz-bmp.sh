#!/usr/bin/env bash
# Builds the BMP reader's fuzz targets in their own build folder and runs each
# for the given number of seconds (default 60), seeded with the BMP
# conformance suite and guided by the dictionary of header fields:
#   memory  bmp_fuzz, the codec on a whole file held in memory;
#   file    bmp_file_fuzz, the real file reader on files that may declare
#           large pictures over small or sparse data.
# Exits non-zero on any finding (crash, sanitizer report, leak, hang, memory
# blow-up or memory out of proportion to the file); the input that caused it
# is left in the findings folder.
#   scripts/fuzz-bmp.sh [seconds] [memory|file|both]
# QUORVEL_FUZZ_BUILD_DIR overrides the build folder (default build-fuzz/);
# QUORVEL_FUZZ_JOBS runs that many fuzzing processes per target (default 1);
# QUORVEL_WERROR=ON makes warnings errors.
set -euo pipefail

seconds="${1:-60}"
which="${2:-both}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUORVEL_FUZZ_BUILD_DIR:-$root/build-fuzz}"
jobs="${QUORVEL_FUZZ_JOBS:-1}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVEL_BUILD_FUZZ=ON -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCH=OFF -DQUORVEL_BUILD_WINDOW=OFF \
  ${QUORVEL_WERROR:+-DQUORVEL_WERROR=$QUORVEL_WERROR} >/dev/null
ninja -C "$build" -j4 bmp_fuzz bmp_file_fuzz

seeds="$root/tests/data/bmpsuite"
findings="$build/fuzz-findings"
mkdir -p "$findings"

# Runs target $1 on corpus folder $2 (kept between runs) and seed folders $3...
run() {
  local target="$1" corpus="$2"
  shift 2
  mkdir -p "$corpus"
  local parallel=()
  [ "$jobs" -gt 1 ] && parallel=(-fork="$jobs")
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -dict="$root/fuzz/bmp.dict" -artifact_prefix="$findings/$target-" -print_final_stats=1 \
    "${parallel[@]}" "$corpus" "$@"
}

if [ "$which" = memory ] || [ "$which" = both ]; then
  run bmp_fuzz "$build/fuzz-corpus" "$seeds/g" "$seeds/q" "$seeds/b"
fi
if [ "$which" = file ] || [ "$which" = both ]; then
  # The file target's seeds: each suite file whole (no hole), and the same
  # headers before a hole that makes the file 1 MiB and more.
  fileSeeds="$build/fuzz-file-seeds"
  rm -rf "$fileSeeds"
  mkdir -p "$fileSeeds"
  for f in "$seeds"/g/*.bmp "$seeds"/q/*.bmp "$seeds"/b/*.bmp; do
    name="$(basename "$(dirname "$f")")-$(basename "$f")"
    { printf '\0\0\0\0\377\377'; cat "$f"; } >"$fileSeeds/$name"
    { printf '\0\0\020\0\066\0'; cat "$f"; } >"$fileSeeds/hole-$name"
  done
  run bmp_file_fuzz "$build/fuzz-file-corpus" "$fileSeeds"
fi
echo "fuzz-bmp: no findings in ${seconds} s per target"
