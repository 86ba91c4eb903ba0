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
# The settings of scripts/fuzz-common.sh apply.
set -euo pipefail

seconds="${1:-60}"
which="${2:-both}"
source "$(dirname "$0")/fuzz-common.sh"
fuzz_build bmp_fuzz bmp_file_fuzz
seeds="$root/tests/data/bmpsuite"

if [ "$which" = memory ] || [ "$which" = both ]; then
  fuzz_run "$seconds" bmp_fuzz "$build/fuzz-corpus" -dict="$root/fuzz/bmp.dict" -- "$seeds/g" "$seeds/q" "$seeds/b"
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
  fuzz_run "$seconds" bmp_file_fuzz "$build/fuzz-file-corpus" -dict="$root/fuzz/bmp.dict" -- "$fileSeeds"
fi
echo "fuzz-bmp: no findings in ${seconds} s per target"
