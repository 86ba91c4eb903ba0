#!/usr/bin/env bash
# The README's video demonstration: three generated SD captures of one pan
# with their desyncs, stacked with frame sync; prints the command's table and
# writes docs/video-before-after.png (frame 60 of the first capture beside
# the same frame of the stack, both cropped). Needs the bench tools (ffmpeg).
set -euo pipefail
cd "$(dirname "$0")/.."
QUORVEL_WITH_BENCH_TOOLS=1 scripts/install-deps.sh
scripts/build.sh >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/bench/make-test-captures "$work" 720 576 125 samples/astronaut.bmp --desync samples/coffee.bmp
cli=$(realpath build/programs/quorvel-cli)
cd "$work"
# On a pseudo-terminal, so that the table is shown.
script -qec "$cli stack --method smart-mean --align shift --report report.json -o stacked.mkv \
capture1.mkv capture2.mkv capture3.mkv" /dev/null | sed 's/\r$//' | tr '\r' '\n' | grep -v 'frames .* fps' || true
cd - >/dev/null
crop="crop=320:240:260:120,scale=640:480:flags=neighbor"
ffmpeg -nostdin -loglevel error -y -i "$work/capture1.mkv" -i "$work/stacked.mkv" -filter_complex \
  "[0:v]select=eq(n\,60),$crop[a];[1:v]select=eq(n\,60),$crop[b];[a][b]hstack" \
  -frames:v 1 docs/video-before-after.png
echo "wrote docs/video-before-after.png"
