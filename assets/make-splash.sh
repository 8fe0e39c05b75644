#!/usr/bin/env bash
# Regenerates Splash.jpg, the splash picture shipped beside the library. Warm at the top,
# dark at the bottom, with text, so that a screenshot shows at once whether it is upright.
# It is made at the size the window draws it (420 x 238): a picture of another size is
# scaled with the device context's default stretch mode, which shows banding.
set -euo pipefail
cd "$(dirname "$0")"
convert -size 420x238 gradient:'#e8782a'-'#14245a' \
  -fill '#fff3d6' -stroke '#5a2a08' -strokewidth 2 -draw "rectangle 24,20 150,34" \
  -fill none -stroke '#fff3d6' -strokewidth 4 -draw "polygon 300,200 360,110 420,200" \
  -fill '#f5f7ff' -stroke none -draw "circle 340,60 340,84" \
  -fill '#ffffff' -stroke '#3b1a04' -strokewidth 1 -font DejaVu-Sans-Bold -pointsize 44 \
  -annotate +24+86 'Renovix' \
  -fill '#c8d4ff' -stroke none -font DejaVu-Sans -pointsize 14 -annotate +26+214 'bottom edge' \
  -strip -quality 85 Splash.jpg
