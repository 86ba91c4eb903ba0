#!/usr/bin/env bash
# Installs what is missing, builds, puts the two sample captures beside the
# program as a.bmp and b.bmp and averages them into c.bmp: in the window when
# there is a display, otherwise with quorvel-cli.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
folder=build/programs
install -m 644 samples/capture-a.bmp "$folder/a.bmp"
install -m 644 samples/capture-b.bmp "$folder/b.bmp"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  # Any existing file as the argument starts the averaging at once.
  exec "$folder/quorvel" "$folder/a.bmp"
fi
echo "No display: averaging with quorvel-cli instead of the window."
"$folder/quorvel-cli" --folder "$folder" menuMxx2
echo "c.bmp written: $(realpath "$folder/c.bmp")"
