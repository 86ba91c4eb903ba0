#!/usr/bin/env bash
# Times whole runs of quorvel-cli on a 4000 x 3000 (12 MP) and an 8000 x 6000
# (48 MP) pair held in memory (tmpfs): the standard averaging beside the
# file-copy floor (cat a.bmp b.bmp > c.bmp) and ImageMagick's mean of the two,
# and the noise reduction beside the averaging, each on every core and on one.
# Every figure is the median of 15 runs with its spread (slowest / fastest)
# and its ratio to the first command of its table, all measured in one run.
# Then the peak memory of every image command at both sizes, the stack of
# five and eight captures beside ImageMagick's median and cat, and the
# in-process benchmarks. Quote medians and ratios of one run.
set -euo pipefail
cd "$(dirname "$0")/.."
QUORVEL_WITH_BENCH_TOOLS=1 scripts/install-deps.sh
scripts/build.sh >/dev/null

tmpfs=/dev/shm
[ -d "$tmpfs" ] && [ -w "$tmpfs" ] || tmpfs=${TMPDIR:-/tmp}
work=$(mktemp -d "$tmpfs/quorvel-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cli=$(realpath build/programs/quorvel-cli)
magick=$(command -v convert-im6.q16 || command -v convert)
# The packaged ImageMagick policy refuses 48 MP pictures; this run allows them.
cat >"$work/policy.xml" <<'EOF'
<policymap>
  <policy domain="resource" name="memory" value="8GiB"/>
  <policy domain="resource" name="map" value="8GiB"/>
  <policy domain="resource" name="area" value="4GP"/>
  <policy domain="resource" name="disk" value="16GiB"/>
</policymap>
EOF
export MAGICK_CONFIGURE_PATH=$work

# The table of one hyperfine run: median, spread and ratio to the first row.
summary() {
  python3 - "$1" <<'EOF'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
base = results[0]["median"]
print(f"  {'command':<34} {'median ms':>10} {'spread':>7} {'ratio':>7}")
for r in results:
    print(f"  {r['command']:<34} {r['median'] * 1000:>10.1f} {r['max'] / r['min']:>7.2f} {r['median'] / base:>7.2f}")
EOF
}

runs=(--warmup 2 --runs 15 -N --style none)
for size in "4000 3000 12" "8000 6000 48"; do
  read -r width height mp <<<"$size"
  pair=$work/$mp
  build/bench/make-bench-pair "$pair" "$width" "$height"
  echo "== $mp MP pair ($width x $height), whole processes, 15 runs each"

  hyperfine "${runs[@]}" --export-json "$work/average.json" \
    -n "quorvel-cli average" "$cli --folder $pair average" \
    -n "cat a.bmp b.bmp > c.bmp" "sh -c 'cat $pair/a.bmp $pair/b.bmp > $pair/copy.bmp'" \
    -n "ImageMagick mean" "$magick $pair/a.bmp $pair/b.bmp -evaluate-sequence mean $pair/magick.bmp" >/dev/null
  summary "$work/average.json"

  hyperfine "${runs[@]}" --export-json "$work/noise.json" \
    -n "quorvel-cli average" "$cli --folder $pair average" \
    -n "quorvel-cli noise-reduction" "$cli --folder $pair noise-reduction" \
    -n "average, one core" "$cli --threads 1 --folder $pair average" \
    -n "noise-reduction, one core" "$cli --threads 1 --folder $pair noise-reduction" >/dev/null
  summary "$work/noise.json"

  echo "  peak memory of every image command (KiB; the bound is 65536):"
  for command in $("$cli" --list | awk '$2 != "" && $0 !~ /window only/ && $2 !~ /^replace-/ {print $2}'); do
    kib=$(/usr/bin/time -f "%M" "$cli" --folder "$pair" "$command" 2>&1 >/dev/null | tail -n 1)
    printf "    %-22s %8s%s\n" "$command" "$kib" "$([ "$kib" -gt 65536 ] && echo "  over the bound")"
  done
  rm -f "$pair"/*.bmp
done

# Stacking: five and eight 12-megapixel captures of a photograph, each
# moved by up to three pixels.
build/bench/make-bench-stack samples/coffee.bmp "$work/stack" 4000 3000 8 >/dev/null
stack="$cli stack"
five="$work/stack/capture-1.bmp $work/stack/capture-2.bmp $work/stack/capture-3.bmp $work/stack/capture-4.bmp $work/stack/capture-5.bmp"
eight="$five $work/stack/capture-6.bmp $work/stack/capture-7.bmp $work/stack/capture-8.bmp"
hyperfine --warmup 1 --runs 3 -N \
  -n stack-median "$stack --method median -o $work/median.bmp $five" \
  -n convert-median "$magick $five -evaluate-sequence median $work/magick-median.bmp"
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
build/bench/make-bench-stack samples/coffee.bmp "$work/dropouts" 4000 3000 5 dropouts >/dev/null
spoilt="$work/dropouts/capture-1.bmp $work/dropouts/capture-2.bmp $work/dropouts/capture-3.bmp $work/dropouts/capture-4.bmp $work/dropouts/capture-5.bmp"
hyperfine --warmup 1 --runs 10 -N \
  -n dropouts-detect "$stack --method smart-mean --threshold 40 --align shift --dropouts detect -o $work/detect.bmp $spoilt" \
  -n dropouts-none "$stack --method smart-mean --threshold 40 --align shift -o $work/detect.bmp $spoilt"
/usr/bin/time -f "stack of eight peak memory: %M KiB (one 4000x3000 8-bit picture: 35157 KiB)" \
  $stack --method mean -o $work/mean.bmp $eight

build/bench/quorvel_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
build/bench/quorvel_filter_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
build/bench/quorvel_bmp_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
QT_QPA_PLATFORM=offscreen build/bench/quorvel_window_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
scripts/bench-video.sh
