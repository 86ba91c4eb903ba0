#!/usr/bin/env bash
# Prints each test that the last ctest run in a build folder skipped, with
# the reason the test gave, one line each:
#   scripts/skipped-tests.sh [BUILD]   (default build/)
set -euo pipefail
log="${1:-build}/Testing/Temporary/LastTest.log"
[ -f "$log" ] || exit 0
awk '
  /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); test = $0; reason = ""; inSkip = 0; next }
  /: Skipped$/ { inSkip = 1; next }
  /^\[  SKIPPED \] / {
    if (test != "") printf "skipped %s: %s\n", test, reason == "" ? "(no reason given)" : reason
    test = ""; inSkip = 0; next
  }
  /^Google Test trace:/ { inSkip = 0; next }
  inSkip && NF { reason = reason == "" ? $0 : reason " " $0 }
' "$log"
