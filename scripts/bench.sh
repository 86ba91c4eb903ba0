#!/usr/bin/env bash
# Times whole runs: quorvel-cli's standard averaging of a 4000 x 3000 pair
# beside the file-copy floor (cat) and ImageMagick's mean of the two, then the
# in-process benchmarks. Quote medians and ratios of one run.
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

build/bench/quorvel_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
build/bench/quorvel_filter_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
build/bench/quorvel_bmp_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
QT_QPA_PLATFORM=offscreen build/bench/quorvel_window_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
scripts/bench-video.sh
