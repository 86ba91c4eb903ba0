#!/usr/bin/env bash
# Builds the stack's picture reader fuzz target (PNG and TIFF behind the
# program's own header checks) in the fuzz build folder and runs it for the
# given number of seconds (default 60), seeded with small files of every
# layout the reader takes (fuzz/picture_seeds.cpp) and the PNG pictures of
# the BMP conformance suite, guided by the dictionary of chunk names and tags.
# Exits non-zero on any finding (crash, sanitizer report, leak, hang, memory
# blow-up or memory out of proportion to the file); the input that caused it
# is left in the findings folder.
#   scripts/fuzz-pictures.sh [seconds]
# QUORVEL_FUZZ_BUILD_DIR overrides the build folder (default build-fuzz/);
# QUORVEL_FUZZ_JOBS runs that many fuzzing processes (default 1);
# QUORVEL_WERROR=ON makes warnings errors.
set -euo pipefail

seconds="${1:-60}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUORVEL_FUZZ_BUILD_DIR:-$root/build-fuzz}"
jobs="${QUORVEL_FUZZ_JOBS:-1}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVEL_BUILD_FUZZ=ON -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCH=OFF -DQUORVEL_BUILD_WINDOW=OFF \
  ${QUORVEL_WERROR:+-DQUORVEL_WERROR=$QUORVEL_WERROR} >/dev/null
ninja -C "$build" -j4 picture_file_fuzz picture_seeds

findings="$build/fuzz-findings"
seeds="$build/fuzz-picture-seeds"
corpus="$build/fuzz-picture-corpus"
mkdir -p "$findings" "$corpus"
rm -rf "$seeds"
"$build/fuzz/picture_seeds" "$seeds"
for f in "$root"/tests/data/bmpsuite/html/*.png; do
  { printf '\0\0\0\0\377\377'; cat "$f"; } >"$seeds/suite-$(basename "$f")"
done

parallel=()
[ "$jobs" -gt 1 ] && parallel=(-fork="$jobs")
"$build/fuzz/picture_file_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -dict="$root/fuzz/picture.dict" -artifact_prefix="$findings/picture_file_fuzz-" -print_final_stats=1 \
  "${parallel[@]}" "$corpus" "$seeds"
echo "fuzz-pictures: no findings in ${seconds} s"
