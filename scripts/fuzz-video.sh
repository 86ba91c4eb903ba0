#!/usr/bin/env bash
# Builds the video reader's fuzz target in the fuzz build folder and runs it
# for the given number of seconds (default 60), seeded with small captures
# (NUT and Matroska, rawvideo and FFV1) that make_video_seeds writes. Exits
# non-zero on any finding (crash, sanitizer report, leak, hang or memory
# blow-up); the input that caused it is left in the findings folder.
#   scripts/fuzz-video.sh [seconds]
# QUORVEL_FUZZ_BUILD_DIR overrides the build folder (default build-fuzz/);
# QUORVEL_FUZZ_JOBS runs that many fuzzing processes (default 1); QUORVEL_FUZZ_TIMEOUT
# is the seconds one input may take (default 10; more on a machine shared with builds);
# QUORVEL_WERROR=ON makes warnings errors.
set -euo pipefail

seconds="${1:-60}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUORVEL_FUZZ_BUILD_DIR:-$root/build-fuzz}"
jobs="${QUORVEL_FUZZ_JOBS:-1}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVEL_BUILD_FUZZ=ON -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCH=OFF -DQUORVEL_BUILD_WINDOW=OFF \
  ${QUORVEL_WERROR:+-DQUORVEL_WERROR=$QUORVEL_WERROR} >/dev/null
ninja -C "$build" -j4 video_fuzz make_video_seeds

seeds="$build/fuzz-video-seeds"
corpus="$build/fuzz-video-corpus"
findings="$build/fuzz-findings"
rm -rf "$seeds"
mkdir -p "$seeds" "$corpus" "$findings"
"$build/fuzz/make_video_seeds" "$seeds"
parallel=()
[ "$jobs" -gt 1 ] && parallel=(-fork="$jobs")
ASAN_OPTIONS=detect_leaks=1 "$build/fuzz/video_fuzz" -max_total_time="$seconds" -timeout="${QUORVEL_FUZZ_TIMEOUT:-10}" -rss_limit_mb=2048 \
  -max_len=65536 -artifact_prefix="$findings/video_fuzz-" -print_final_stats=1 "${parallel[@]}" "$corpus" "$seeds"
echo "fuzz-video: no findings in ${seconds} s"
