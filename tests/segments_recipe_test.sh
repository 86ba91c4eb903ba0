#!/usr/bin/env bash
# The README's recipe for one tape on many machines, on this one: three
# playbacks of a made-up tape (capture 2 drops a frame and a burst of three,
# capture 3 repeats one), stacked whole and as three segments that GNU
# parallel runs side by side, joined by FFmpeg's concat demuxer. The joined
# file must hold the whole run's frames, with its times, its sound and its
# duration.
#   tests/segments_recipe_test.sh QUORVEL_CLI MAKE_TEST_CAPTURES SAMPLES
set -euo pipefail
cli=$1 maker=$2 samples=$3
for tool in parallel ffmpeg ffprobe; do
  command -v "$tool" >/dev/null || { echo "needs $tool (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$maker" "$work" 320 240 300 --tape "$samples" --same-machines --snow-in 0 >/dev/null
cd "$work"
inputs=(capture1.mkv capture2.mkv capture3.mkv)
"$cli" stack --method median -o whole.mkv "${inputs[@]}"

# Borders before, between and after the desyncs, outside the slow zoom
# (frames 90-126) where a whole run may carry a capture a frame off that a
# segment starting inside it places right.
printf '%s\n' 0:130 130:100 230:70 |
  parallel --halt now,fail=1 "$cli" stack --method median --frames {} -o part-{#}.mkv "${inputs[@]}"
# Each segment's length at 25 frames a second, as the README's list gives it.
printf "file 'part-1.mkv'\nduration 5.2\nfile 'part-2.mkv'\nduration 4\nfile 'part-3.mkv'\n" >parts.txt
ffmpeg -nostdin -v error -f concat -safe 0 -i parts.txt -map 0 -c copy joined.mkv

# Every decoded video frame and audio packet with its time, then the length.
contents() {
  ffmpeg -nostdin -v error -i "$1" -map 0 -c:a copy -f framemd5 - | grep -v '^#'
  ffprobe -v error -show_entries format=duration -of csv=p=0 "$1"
}
contents whole.mkv >whole.txt
contents joined.mkv >joined.txt
frames=$(grep -c '^0,' whole.txt || true)
sounds=$(grep -c '^1,' whole.txt || true)
if [ "$frames" -ne 300 ] || [ "$sounds" -eq 0 ]; then
  echo "the whole run has $frames frames and $sounds audio packets, not 300 and some" >&2
  exit 1
fi
if ! diff whole.txt joined.txt >diff.txt; then
  echo "the joined segments differ from the whole run:" >&2
  head -20 diff.txt >&2
  exit 1
fi
echo "three segments joined: the whole run's $frames frames, $sounds audio packets and duration"
