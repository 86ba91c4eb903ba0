#!/usr/bin/env bash
# Builds the command-line programs for /usr in build-package/ and makes the
# Debian package there (quorvel-cli_VERSION_ARCH.deb), its dependencies found
# by dpkg-shlibdeps. Install it with: apt install ./build-package/quorvel-cli_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DQUORVEL_BUILD_WINDOW=OFF -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCH=OFF >/dev/null
cmake --build build-package -j "$(nproc)"
(cd build-package && cpack -G DEB)
ls build-package/quorvel-cli_*.deb
