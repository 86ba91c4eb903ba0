#!/usr/bin/env bash
# Takes the README's screenshot: the window under Xvfb after averaging the
# sample captures, once OK is pressed on the finish message.
#   scripts/screenshot.sh [OUTPUT.png]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-docs/screenshot.png}")
QUORVEL_WITH_SCREENSHOT_TOOLS=1 scripts/install-deps.sh
scripts/build.sh >/dev/null
folder=build/programs
install -m 644 samples/capture-a.bmp "$folder/a.bmp"
install -m 644 samples/capture-b.bmp "$folder/b.bmp"

display=:97
Xvfb "$display" -screen 0 1024x640x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
export DISPLAY=$display
sleep 1
openbox >/dev/null 2>&1 &
sleep 1
"$folder/quorvel" "$folder/a.bmp" &
app=$!
sleep 3
xdotool key Return   # OK on the finish message: c.bmp is written
sleep 1
mkdir -p "$(dirname "$out")"
import -window root "$out"
kill $app 2>/dev/null || true
echo "screenshot: $out"
