#!/usr/bin/env bash
# Video stacking beside FFmpeg's own multi-input median: three SD captures
# (720 x 576 yuv422p, FFV1, QUORVEL_BENCH_FRAMES frames, default 250) made
# by make-test-captures. Checks that `--method median --align none` gives
# frames identical to `xmedian=inputs=3` (framemd5), times the two side by
# side to FFV1, one core (taskset) against all, and the frames per second with frame
# sync and --align shift on captures with desyncs. Quote medians and ratios
# of one run.
set -euo pipefail
cd "$(dirname "$0")/.."
QUORVEL_WITH_BENCH_TOOLS=1 scripts/install-deps.sh
scripts/build.sh >/dev/null

frames=${QUORVEL_BENCH_FRAMES:-250}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/clean" "$work/desync"
build/bench/make-test-captures "$work/clean" 720 576 "$frames" samples/astronaut.bmp
build/bench/make-test-captures "$work/desync" 720 576 "$frames" samples/astronaut.bmp --desync samples/coffee.bmp
cli=$(realpath build/programs/quorvel-cli)
clean="$work/clean/capture1.mkv $work/clean/capture2.mkv $work/clean/capture3.mkv"
desync="$work/desync/capture1.mkv $work/desync/capture2.mkv $work/desync/capture3.mkv"
ffv1="-c:v ffv1 -level 3 -slices 24 -slicecrc 1 -g 1"
ours="$cli stack --method median --align none -o $work/ours.mkv $clean"
theirs="ffmpeg -nostdin -loglevel error -y -i $work/clean/capture1.mkv -i $work/clean/capture2.mkv \
-i $work/clean/capture3.mkv -filter_complex xmedian=inputs=3 -map 0:a -c:a copy $ffv1 $work/xmedian.mkv"

# Frame-identical output (the video frames' hashes, timestamps aside).
$ours 2>/dev/null
$theirs
hashes() { ffmpeg -nostdin -loglevel error -i "$1" -map 0:v -f framemd5 - | grep -v '^#' | cut -d, -f6; }
if cmp -s <(hashes "$work/ours.mkv") <(hashes "$work/xmedian.mkv"); then
  echo "framemd5: quorvel-cli median = xmedian=inputs=3 on all $frames frames"
else
  echo "framemd5: the frames differ" >&2
  exit 1
fi

hyperfine --warmup 1 --runs 5 -N \
  -n quorvel-cli-median "$ours" \
  -n ffmpeg-xmedian "$theirs" \
  -n quorvel-cli-one-core "taskset -c 0 $ours"

# Frames per second with sync and --align shift (25 frames per second is real time).
synced="$cli stack --method smart-mean --align shift -o $work/synced.mkv --report $work/report.json $desync"
walls=()
for _ in 1 2 3 4 5; do
  walls+=("$( { /usr/bin/time -f %e $synced 2>&1 >/dev/null; } | tail -1)")
done
printf '%s\n' "${walls[@]}" | sort -n | awk -v frames="$frames" 'NR == 3 {
  printf "sync + --align shift: median %.2f s for %d frames, %.0f fps, %.1f x real time\n", $1, frames, frames / $1, frames / $1 / 25 }'
grep -A20 '"desyncs"' "$work/report.json" | head -8

# With QUORVEL_BENCH_HD=1: the same median beside xmedian at its best
# settings on three 1080p yuv422p10 captures of 50 frames, and the peak
# memory of three 4K ones of 40 frames.
if [ "${QUORVEL_BENCH_HD:-0}" = 1 ]; then
  mkdir -p "$work/hd" "$work/uhd"
  build/bench/make-test-captures "$work/hd" 1920 1080 50 samples/astronaut.bmp --format yuv422p10
  build/bench/make-test-captures "$work/uhd" 3840 2160 40 samples/astronaut.bmp --format yuv422p10
  hd="$work/hd/capture1.mkv $work/hd/capture2.mkv $work/hd/capture3.mkv"
  oursHd="$cli stack --method median --align none -o $work/ours-hd.mkv $hd"
  theirsHd="ffmpeg -nostdin -loglevel error -y -threads 0 -i $work/hd/capture1.mkv -threads 0 -i $work/hd/capture2.mkv \
-threads 0 -i $work/hd/capture3.mkv -filter_complex xmedian=inputs=3 -map 0:a -c:a copy $ffv1 -threads 0 $work/xmedian-hd.mkv"
  $oursHd 2>/dev/null
  $theirsHd
  cmp -s <(hashes "$work/ours-hd.mkv") <(hashes "$work/xmedian-hd.mkv") || { echo "framemd5: the 1080p frames differ" >&2; exit 1; }
  echo "framemd5: quorvel-cli median = xmedian=inputs=3 on the 1080p captures"
  hyperfine --warmup 1 --runs 5 -N -n quorvel-cli-median-1080p "$oursHd" -n ffmpeg-xmedian-1080p "$theirsHd"
  oursUhd="$cli stack --method median --align none -o $work/ours-uhd.mkv $work/uhd/capture1.mkv \
$work/uhd/capture2.mkv $work/uhd/capture3.mkv"
  peak() { /usr/bin/time -f "peak memory, $1: %M KiB" $2 2>&1 >/dev/null | tail -1; }
  peak "quorvel-cli 1080p" "$oursHd"
  peak "ffmpeg xmedian 1080p" "$theirsHd"
  peak "quorvel-cli 4K" "$oursUhd"
fi
