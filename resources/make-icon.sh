#!/usr/bin/env bash
set -euo pipefail
# Draws the program's icon: a blue phone book with a dark spine, the pages' edge and a golden
# handset on its cover. The pictures it writes are committed; run again only to change them.
#   qalvenor.png           32 x 32, 256 colours: the window's own icon, and the 32 px one installed
#   icons/qalvenor-N.png   the other sizes installed: 16, 22 and 24 drawn pixel by pixel so that
#                          they stay sharp, 48 to 256 rendered from icons/qalvenor.svg
# Needs ImageMagick (convert) and rsvg-convert (Debian: imagemagick, librsvg2-bin).
dir=$(cd "$(dirname "$0")" && pwd)
out=${1:-"$dir"}
mkdir -p "$out/icons"

convert -define png:exclude-chunks=date,time -size 32x32 xc:none \
  -fill '#1d4e89' -stroke '#0f2f57' -strokewidth 1 -draw 'roundrectangle 5,1 28,30 3,3' \
  -fill '#f4efe1' -stroke none -draw 'rectangle 26,3 28,28' \
  -fill '#0f2f57' -draw 'rectangle 5,2 8,29' \
  -fill '#f2b233' -stroke '#b07a12' -strokewidth 1 \
  -draw 'path "M 12,9 C 12,7 13,6 15,7 L 16,10 C 16,11 15,12 14,12 C 15,16 17,18 20,19 C 20,18 21,17 22,17 L 25,18 C 26,20 25,21 23,22 C 16,22 12,16 12,9 Z"' \
  -fill '#ffffff' -stroke none -draw 'rectangle 11,25 23,26' \
  -colors 256 PNG8:"$out/qalvenor.png"

# 24 px on whole pixels; 22 px is the same picture less its empty border.
convert -define png:exclude-chunks=date,time -size 24x24 xc:none \
  -fill '#1d4e89' -stroke '#0f2f57' -strokewidth 1 -draw 'roundrectangle 4,1 21,22 2,2' \
  -fill '#f4efe1' -stroke none -draw 'rectangle 19,3 20,20' \
  -fill '#0f2f57' -draw 'rectangle 4,2 6,21' \
  -fill '#f2b233' -stroke '#b07a12' -strokewidth 1 \
  -draw 'path "M 9,7 C 9,5 10,4.5 11.5,5 L 12.5,7.5 C 12.5,8.5 11.5,9 10.5,9 C 11.5,12 13,13.5 15,14 C 15,13 16,12.5 17,12.5 L 18.5,13.5 C 19,15 18.5,16 17,16.5 C 12,16.5 9,12 9,7 Z"' \
  -fill '#ffffff' -stroke none -draw 'rectangle 8,19 16,19' \
  PNG32:"$out/icons/qalvenor-24.png"
convert -define png:exclude-chunks=date,time "$out/icons/qalvenor-24.png" -crop 22x22+1+1 +repage PNG32:"$out/icons/qalvenor-22.png"

# 16 px, a pixel to a character.
convert -define png:exclude-chunks=date,time xpm:- PNG32:"$out/icons/qalvenor-16.png" <<'XPM'
/* XPM */
static char *qalvenor_16[] = {
"16 16 6 1",
". c None",
"D c #0f2f57",
"B c #1d4e89",
"P c #f4efe1",
"G c #f2b233",
"W c #ffffff",
"...DDDDDDDDDDD..",
"..DDBBBBBBBBBBD.",
"..DDBBBBBBBBBPD.",
"..DDBBGGBBBBBPD.",
"..DDBGGGBBBBBPD.",
"..DDBGGGBBBBBPD.",
"..DDBBGGBBBBBPD.",
"..DDBBGGBBBBBPD.",
"..DDBBBGGBBBBPD.",
"..DDBBBBGGBGGPD.",
"..DDBBBBBGGGGPD.",
"..DDBBBBBBGGBPD.",
"..DDBBBBBBBBBPD.",
"..DDBWWWWWWBBPD.",
"..DDBBBBBBBBBBD.",
"...DDDDDDDDDDD.."
};
XPM

for size in 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" "$dir/icons/qalvenor.svg" -o "$out/icons/qalvenor-$size.png"
done

# The Windows program's icon: every size in one .ico, which qalvenor.rc gives the executable.
convert "$out/icons/qalvenor-16.png" "$out/icons/qalvenor-24.png" "$out/qalvenor.png" \
  "$out/icons/qalvenor-48.png" "$out/icons/qalvenor-64.png" "$out/icons/qalvenor-128.png" \
  "$out/icons/qalvenor-256.png" "$out/icons/qalvenor.ico"
