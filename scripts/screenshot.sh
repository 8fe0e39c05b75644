#!/usr/bin/env bash
# A screenshot of the Wine bench's X screen (Xvfb), for the demo and the docs.
#   screenshot.sh OUT.png [BUILD_DIR] [CROP]     CROP: ImageMagick geometry, e.g. 480x388+272+190
set -euo pipefail
out=${1:?usage: screenshot.sh OUT.png [BUILD_DIR] [CROP]}
top=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$top/build/win}
crop=${3:-}
if [ -z "${DISPLAY:-}" ] && [ -f "$build/bench.env" ]; then
  . "$build/bench.env"
fi
: "${DISPLAY:?no display: start the bench with scripts/winebench.sh start}"
if [ -n "$crop" ]; then
  import -window root -display "$DISPLAY" -crop "$crop" +repage "$out"
else
  import -window root -display "$DISPLAY" "$out"
fi
