#!/usr/bin/env bash
# Draws the page set's pictures (logo and card-header background) from scratch with ImageMagick, and
# renders the program icon set from its one source, host/resources/icons/ravelin.svg (librsvg).
# The output is byte-for-byte repeatable: metadata and time stamps are stripped and the noise is seeded.
# The results are committed; run this only to change them.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
images="$root/src/images"
font="${FONT:-/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf}"

# Call ImageMagick itself, not a wrapper that may stand first in PATH.
convert_bin="${CONVERT:-}"
if [ -z "$convert_bin" ]; then
  for candidate in convert-im6.q16 /usr/bin/convert convert; do
    if command -v "$candidate" >/dev/null 2>&1; then convert_bin="$candidate"; break; fi
  done
fi
[ -n "$convert_bin" ] || { echo "ImageMagick (convert) is needed" >&2; exit 1; }
[ -f "$font" ] || { echo "font $font is missing (fonts-dejavu-core)" >&2; exit 1; }
command -v rsvg-convert >/dev/null 2>&1 || { echo "rsvg-convert is needed (librsvg2-bin)" >&2; exit 1; }

png_opts=(-strip -define png:exclude-chunks=date,time -define png:compression-level=9)

# Logo: 284 x 57, transparent. A red slanted mark, then the word in dark grey.
"$convert_bin" -size 284x57 xc:none \
  -fill 'rgb(228,38,24)' -draw 'polygon 6,50 20,7 38,7 24,50' \
  -fill 'rgb(150,25,16)' -draw 'polygon 30,50 44,7 52,7 38,50' \
  -font "$font" -pointsize 38 -kerning 3 -fill 'rgb(43,43,43)' \
  -gravity West -annotate +62+1 'MERVAK' \
  "${png_opts[@]}" "PNG32:$images/brixo.png"

# Card-header background: 1920 x 80, light grey brushed texture fading a little towards the bottom.
"$convert_bin" -seed 42 -size 1920x80 xc:gray50 +noise Random \
  -colorspace Gray -motion-blur 0x24+0 -blur 0x1 -auto-level +level 86%,96% \
  \( -size 1920x80 gradient:'gray100-gray92' \) -compose Multiply -composite \
  -type Grayscale -strip -interlace none -sampling-factor 1x1 -quality 88 \
  "$images/login_header.jpg"

# Program icon: the sizes of the Windows icon group, which are also the hicolor sizes installed on
# Linux. Always 8-bit RGBA, as icon groups expect.
icons="$root/host/resources/icons"
for size in 16 24 32 48 64 256; do
  rsvg-convert --width "$size" --height "$size" --format png "$icons/ravelin.svg" |
    "$convert_bin" png:- "${png_opts[@]}" "PNG32:$icons/ravelin-$size.png"
done
# The main window's built-in icon: the 32 px picture as raw RGBA rows, compiled into the program.
"$convert_bin" "$icons/ravelin-32.png" -depth 8 "RGBA:$icons/ravelin-32.rgba"
bytes=$(stat -c %s "$icons/ravelin-32.rgba")
[ "$bytes" -eq 4096 ] || { echo "ravelin-32.rgba has $bytes bytes, not 4096" >&2; exit 1; }

echo "wrote $images/brixo.png, $images/login_header.jpg and the icon set in $icons"
