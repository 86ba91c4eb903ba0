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
# The settings of scripts/fuzz-common.sh apply.
set -euo pipefail

seconds="${1:-60}"
source "$(dirname "$0")/fuzz-common.sh"
fuzz_build picture_file_fuzz picture_seeds

seeds="$build/fuzz-picture-seeds"
rm -rf "$seeds"
"$build/fuzz/picture_seeds" "$seeds"
for f in "$root"/tests/data/bmpsuite/html/*.png; do
  { printf '\0\0\0\0\377\377'; cat "$f"; } >"$seeds/suite-$(basename "$f")"
done

fuzz_run "$seconds" picture_file_fuzz "$build/fuzz-picture-corpus" -dict="$root/fuzz/picture.dict" -- "$seeds"
echo "fuzz-pictures: no findings in ${seconds} s"
