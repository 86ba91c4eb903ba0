#!/usr/bin/env bash
# Builds the tests that need no Qt (and quorvel-cli, which they run) with the
# address and undefined-behaviour sanitizers in a build folder of their own,
# and runs them. Any sanitizer report fails the run.
#   scripts/sanitize.sh [extra cmake arguments]
# QUORVEL_SANITIZE_BUILD_DIR overrides the build folder (default build-sanitize/);
# QUORVEL_WERROR=ON makes warnings errors.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUORVEL_SANITIZE_BUILD_DIR:-$root/build-sanitize}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_SANITIZE=ON \
  -DQUORVEL_BUILD_WINDOW=OFF -DQUORVEL_BUILD_BENCH=OFF -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON \
  ${QUORVEL_WERROR:+-DQUORVEL_WERROR=$QUORVEL_WERROR} "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
# verify_asan_link_order=0: a test preloads a library of its own into quorvel-cli.
export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:verify_asan_link_order=0
export UBSAN_OPTIONS=print_stacktrace=1
status=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" || status=$?
"$root/scripts/skipped-tests.sh" "$build"
exit "$status"
