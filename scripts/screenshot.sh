#!/usr/bin/env bash
# A screenshot of a Wine desk's X screen (Xvfb), for the demo and the docs.
#   screenshot.sh OUT.png [BUILD_DIR] [CROP]     CROP: ImageMagick geometry, e.g. 480x388+272+190
# The desk: $RENOVIX_DESK (default "shared") of BUILD_DIR/desks (scripts/desks.sh).
set -euo pipefail
out=${1:?usage: screenshot.sh OUT.png [BUILD_DIR] [CROP]}
top=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$top/build/win}
crop=${3:-}
env=$build/desks/${RENOVIX_DESK:-shared}/env
if [ -z "${DISPLAY:-}" ] && [ -f "$env" ]; then
  . "$env"
fi
: "${DISPLAY:?no display: start the desks with scripts/desks.sh start}"
if [ -n "$crop" ]; then
  import -window root -display "$DISPLAY" -crop "$crop" +repage "$out"
else
  import -window root -display "$DISPLAY" "$out"
fi
