#!/usr/bin/env bash
# Regenerates the PNG icons of the menu entry (run after changing the icon; needs
# imagemagick and librsvg2-bin). 16, 32 and 48 px are the pixel-drawn images of the Windows
# icon, resources/pinpadfix.ico; 128 and 256 px are rendered from pinpadfix.svg, which is
# drawn on the same 48-pixel grid (at 48 px it renders pixel for pixel as the icon's image).
set -euo pipefail
cd "$(dirname "$0")"
ico=../../resources/pinpadfix.ico
index=0
for size in 16 32 48; do
  convert "${ico}[$index]" -strip -define png:exclude-chunks=date,time "pinpadfix-$size.png"
  index=$((index + 1))
done
for size in 128 256; do
  rsvg-convert -w "$size" -h "$size" pinpadfix.svg -o "pinpadfix-$size.png"
done
for f in pinpadfix-*.png; do identify -format '%f %wx%h\n' "$f"; done
