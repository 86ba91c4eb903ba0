#!/usr/bin/env bash
# Fails when a C++ file of the project is not laid out as .clang-format says
# (run `git ls-files '*.cpp' '*.h' | xargs clang-format -i` to lay it out).
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
