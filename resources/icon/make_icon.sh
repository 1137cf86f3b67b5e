#!/usr/bin/env bash
# Draws the application icon (a pinpad: body, display, keys, the red, yellow and green keys)
# at every size Windows asks for, from one 48-unit drawing, and writes
# resources/pinpadfix.ico: 16, 20, 24, 32 and 48 pixels (small icons, title bar and taskbar
# at 100-200 % scaling) and 256 (Explorer's large views, stored as PNG). Needs ImageMagick.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Rectangles in units of a 48 x 48 grid: left top right bottom (right and bottom excluded).
shapes=(
  "#19191e 7 1 40 46"   # body edge
  "#3c3c42 9 3 39 45"   # body
  "#142814 12 6 36 18"  # display frame
  "#78c86e 13 7 34 16"  # display
)
for top in 21 27 33; do
  for left in 13 21 28; do shapes+=("#e6e6e6 $left $top $((left + 6)) $((top + 4))"); done
done
shapes+=("#dc3232 13 39 19 43" "#ebc828 21 39 27 43" "#3cb446 28 39 34 43")

images=()
for size in 16 20 24 32 48 256; do
  draw=()
  for shape in "${shapes[@]}"; do
    read -r colour l t r b <<<"$shape"
    # Edges on whole pixels at every size, so that small icons stay crisp.
    px() { awk -v v="$1" -v s="$size" 'BEGIN { printf "%d", v * s / 48 + 0.5 }'; }
    draw+=(-fill "$colour" -draw "rectangle $(px "$l"),$(px "$t") $(($(px "$r") - 1)),$(($(px "$b") - 1))")
  done
  convert -size "${size}x${size}" xc:none +antialias "${draw[@]}" "PNG32:$work/$size.png"
  images+=("$work/$size.png")
done
convert "${images[@]}" ../pinpadfix.ico
identify ../pinpadfix.ico
