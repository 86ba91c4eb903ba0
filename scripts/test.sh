#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite; the tests
# that skipped themselves are listed after it with their reasons.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
status=0
ctest --test-dir build --output-on-failure -j "$(nproc)" || status=$?
scripts/skipped-tests.sh build
exit "$status"
