#!/usr/bin/env bash
# Rewrites tests/data/golden/expected.txt from what the built quorvel-cli does
# now: run it only after a deliberate change of a command's pixels or trace,
# and review the diff before committing it.
#   scripts/update-golden.sh [build-folder]      (default build/)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
expected="$root/tests/data/golden/expected.txt"

cmake --build "$build" -j "$(nproc)" --target quorvel_tests
body="$(mktemp)"
trap 'rm -f "$body"' EXIT
QUORVEL_GOLDEN_UPDATE="$body" "$build/tests/quorvel_tests" --gtest_filter='EveryImageCommand/GoldenTest.*' >/dev/null
{
  echo "# quorvel-cli --trace COMMAND on a pair of tests/data/golden/README.md: command, pair, SHA-256 of c.bmp, SHA-256 of the trace."
  echo "# Written by scripts/update-golden.sh; do not edit by hand."
  cat "$body"
} >"$expected"
echo "update-golden: $(wc -l <"$body") commands written to $expected"
