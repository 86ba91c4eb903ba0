#!/usr/bin/env bash
# Builds the BMP reader's fuzz target in its own build folder and runs it for
# the given number of seconds (default 60), seeded with the BMP conformance
# suite. Exits non-zero on any finding (crash, sanitizer report, leak, hang or
# memory blow-up); the input that caused it is left in the findings folder.
#   scripts/fuzz-bmp.sh [seconds]
# QUORVEL_FUZZ_BUILD_DIR overrides the build folder (default build-fuzz/);
# QUORVEL_WERROR=ON makes warnings errors.
set -euo pipefail

seconds="${1:-60}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUORVEL_FUZZ_BUILD_DIR:-$root/build-fuzz}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVEL_BUILD_FUZZ=ON -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCH=OFF -DQUORVEL_BUILD_WINDOW=OFF \
  ${QUORVEL_WERROR:+-DQUORVEL_WERROR=$QUORVEL_WERROR} >/dev/null
ninja -C "$build" -j4 bmp_fuzz

corpus="$build/fuzz-corpus"      # inputs the fuzzer finds, kept between runs
findings="$build/fuzz-findings"
mkdir -p "$corpus" "$findings"
seeds="$root/tests/data/bmpsuite"

"$build/fuzz/bmp_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$findings/" -print_final_stats=1 \
  "$corpus" "$seeds/g" "$seeds/q" "$seeds/b"
echo "fuzz-bmp: no findings in ${seconds} s"
