#!/usr/bin/env bash
# Times whole runs: quorvel-cli's standard averaging of a 4000 x 3000 pair
# beside the file-copy floor (cat) and ImageMagick's mean of the two, the
# stack of five and eight captures beside ImageMagick's median and cat, then
# the in-process benchmarks. Quote medians and ratios of one run.
set -euo pipefail
cd "$(dirname "$0")/.."
QUORVEL_WITH_BENCH_TOOLS=1 scripts/install-deps.sh
scripts/build.sh >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/bench/make-bench-pair "$work" 4000 3000
cli="$(realpath build/programs/quorvel-cli) --folder $work menuMxx2"

hyperfine --warmup 2 --runs 10 -N \
  -n quorvel-cli "$cli" \
  -n cat "sh -c 'cat $work/a.bmp $work/b.bmp > $work/copy.bmp'" \
  -n convert "convert $work/a.bmp $work/b.bmp -evaluate-sequence mean $work/magick.bmp"

/usr/bin/time -f "quorvel-cli peak memory: %M KiB (one 4000x3000 surface: 46875 KiB)" $cli

hyperfine --warmup 1 --runs 5 -N \
  -n noise-reduction "$(realpath build/programs/quorvel-cli) --folder $work menuMz4" \
  -n averaging "$cli"

# Stacking: five and eight 12-megapixel captures of a photograph, each
# moved by up to three pixels.
build/bench/make-bench-stack samples/coffee.bmp "$work/stack" 4000 3000 8 >/dev/null
stack="$(realpath build/programs/quorvel-cli) stack"
five="$work/stack/capture-1.bmp $work/stack/capture-2.bmp $work/stack/capture-3.bmp $work/stack/capture-4.bmp $work/stack/capture-5.bmp"
eight="$five $work/stack/capture-6.bmp $work/stack/capture-7.bmp $work/stack/capture-8.bmp"
hyperfine --warmup 1 --runs 3 -N \
  -n stack-median "$stack --method median -o $work/median.bmp $five" \
  -n convert-median "convert $five -evaluate-sequence median $work/magick-median.bmp"
hyperfine --warmup 1 --runs 10 -N \
  -n stack-mean-8 "$stack --method mean -o $work/mean.bmp $eight" \
  -n cat-8 "sh -c 'cat $eight > $work/copy.bmp'"
hyperfine --warmup 1 --runs 10 -N \
  -n align-shift "$stack --method median --align shift -o $work/median.bmp $five" \
  -n align-rows "$stack --method median --align rows -o $work/median.bmp $five" \
  -n no-align "$stack --method median -o $work/median.bmp $five"
hyperfine --warmup 1 --runs 5 -N \
  -n one-thread "$stack --threads 1 --method median -o $work/median.bmp $five" \
  -n all-threads "$stack --method median -o $work/median.bmp $five"
/usr/bin/time -f "stack of eight peak memory: %M KiB (one 4000x3000 8-bit picture: 35157 KiB)" \
  $stack --method mean -o $work/mean.bmp $eight

build/bench/quorvel_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
build/bench/quorvel_filter_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
build/bench/quorvel_bmp_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
QT_QPA_PLATFORM=offscreen build/bench/quorvel_window_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
scripts/bench-video.sh
