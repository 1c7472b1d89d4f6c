#!/usr/bin/env bash
set -euo pipefail
# Draws the program icon once: a phone book with a handset, 32 x 32, 8-bit indexed (256 colours).
# The PNG it writes is committed; run again only to change the picture.
out=${1:-"$(dirname "$0")/qalvenor.png"}
convert -size 32x32 xc:none \
  -fill '#1d4e89' -stroke '#0f2f57' -strokewidth 1 -draw 'roundrectangle 5,1 28,30 3,3' \
  -fill '#f4efe1' -stroke none -draw 'rectangle 26,3 28,28' \
  -fill '#0f2f57' -draw 'rectangle 5,2 8,29' \
  -fill '#f2b233' -stroke '#b07a12' -strokewidth 1 \
  -draw 'path "M 12,9 C 12,7 13,6 15,7 L 16,10 C 16,11 15,12 14,12 C 15,16 17,18 20,19 C 20,18 21,17 22,17 L 25,18 C 26,20 25,21 23,22 C 16,22 12,16 12,9 Z"' \
  -fill '#ffffff' -stroke none -draw 'rectangle 11,25 23,26' \
  -colors 256 PNG8:"$out"
