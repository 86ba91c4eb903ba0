# What the fuzz scripts share (sourced, not run): the fuzz build folder, its
# configuration and one runner for a libFuzzer target.
# QUORVEL_FUZZ_BUILD_DIR overrides the build folder (default build-fuzz/);
# QUORVEL_FUZZ_JOBS runs that many fuzzing processes per target (default 1);
# QUORVEL_FUZZ_TIMEOUT is the seconds one input may take (default 10; more on
# a machine shared with builds); QUORVEL_WERROR=ON makes warnings errors.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUORVEL_FUZZ_BUILD_DIR:-$root/build-fuzz}"
findings="$build/fuzz-findings"

# Configures the fuzz build and builds the targets named.
fuzz_build() {
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUORVEL_BUILD_FUZZ=ON -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCH=OFF -DQUORVEL_BUILD_WINDOW=OFF \
    ${QUORVEL_WERROR:+-DQUORVEL_WERROR=$QUORVEL_WERROR} >/dev/null
  ninja -C "$build" -j4 "$@"
  mkdir -p "$findings"
}

# fuzz_run SECONDS TARGET CORPUS [libFuzzer flags...] -- SEED_FOLDER...
# runs the target on the corpus folder (kept between runs) and the seeds; a
# finding ends the run non-zero and leaves its input in the findings folder.
fuzz_run() {
  local seconds="$1" target="$2" corpus="$3"
  shift 3
  local flags=()
  while [ "$#" -gt 0 ] && [ "$1" != -- ]; do
    flags+=("$1")
    shift
  done
  [ "$#" -gt 0 ] && shift
  local jobs="${QUORVEL_FUZZ_JOBS:-1}"
  [ "$jobs" -gt 1 ] && flags+=(-fork="$jobs")
  mkdir -p "$corpus"
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout="${QUORVEL_FUZZ_TIMEOUT:-10}" -rss_limit_mb=2048 \
    -artifact_prefix="$findings/$target-" -print_final_stats=1 "${flags[@]}" "$corpus" "$@"
}
