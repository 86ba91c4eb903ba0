#!/usr/bin/env bash
# Builds the video reader's fuzz target in the fuzz build folder and runs it
# for the given number of seconds (default 60), seeded with small captures
# (NUT and Matroska, rawvideo and FFV1) that make_video_seeds writes. Exits
# non-zero on any finding (crash, sanitizer report, leak, hang or memory
# blow-up); the input that caused it is left in the findings folder.
#   scripts/fuzz-video.sh [seconds]
# The settings of scripts/fuzz-common.sh apply.
set -euo pipefail

seconds="${1:-60}"
source "$(dirname "$0")/fuzz-common.sh"
fuzz_build video_fuzz make_video_seeds

seeds="$build/fuzz-video-seeds"
rm -rf "$seeds"
mkdir -p "$seeds"
"$build/fuzz/make_video_seeds" "$seeds"
ASAN_OPTIONS=detect_leaks=1 fuzz_run "$seconds" video_fuzz "$build/fuzz-video-corpus" -max_len=65536 -- "$seeds"
echo "fuzz-video: no findings in ${seconds} s"
