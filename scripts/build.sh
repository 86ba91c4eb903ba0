#!/usr/bin/env bash
# Configures and builds Quorvel into build/ (Release); arguments go to cmake.
# QUORVEL_WERROR=ON makes warnings errors.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release ${QUORVEL_WERROR:+-DQUORVEL_WERROR=$QUORVEL_WERROR} "$@"
cmake --build build -j "$(nproc)"
