#!/usr/bin/env bash
# Regenerates the PNGs in this folder from their SVG sources.
# Needs rsvg-convert (librsvg2-bin) and ImageMagick (imagemagick). The build does not run this:
# it embeds the committed PNGs through pictures.qrc, so run it only after changing an SVG.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

if command -v magick >/dev/null 2>&1; then IM=(magick); else IM=(convert); fi
for tool in rsvg-convert "${IM[0]}"; do
  command -v "$tool" >/dev/null 2>&1 || { echo "render.sh: $tool not found (apt-get install librsvg2-bin imagemagick)" >&2; exit 1; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# No time stamps or comments in the output, so that re-running gives the same bytes.
plain=(-strip -define "png:exclude-chunks=date,time")

# Application icon: 64 x 64, RGBA, fully opaque on white.
rsvg-convert -w 64 -h 64 app_icon.svg -o "$tmp/app_icon.png"
"${IM[@]}" "$tmp/app_icon.png" -background white -alpha remove -alpha on "${plain[@]}" \
  PNG32:app_icon.png
# The same picture as the Windows program's icon (app/tarvek-programmer.rc): one 64 x 64 image.
"${IM[@]}" app_icon.png -strip app_icon.ico

# The icon the desktop shows at other sizes (installed under hicolor/NxN): 16 and 32 px drawn
# for their size, the larger ones from the 64 px drawing.
for size in 16 32; do
  rsvg-convert -w $size -h $size app_icon_$size.svg -o "$tmp/app_icon_$size.png"
done
for size in 48 128 256; do
  rsvg-convert -w $size -h $size app_icon.svg -o "$tmp/app_icon_$size.png"
done
for size in 16 32 48 128 256; do
  "${IM[@]}" "$tmp/app_icon_$size.png" -background white -alpha remove -alpha on "${plain[@]}" \
    PNG32:app_icon_$size.png
done

# "Load from a file": 32 x 32, RGBA with 8 bits a channel, transparent background.
rsvg-convert -w 32 -h 32 open_folder.svg -o "$tmp/open_folder.png"
"${IM[@]}" "$tmp/open_folder.png" "${plain[@]}" PNG32:open_folder.png

# "Save to a file": 32 x 32, 8-bit palette with a transparency table (tRNS).
rsvg-convert -w 32 -h 32 floppy_disk.svg -o "$tmp/floppy_disk.png"
"${IM[@]}" "$tmp/floppy_disk.png" "${plain[@]}" -define png:bit-depth=8 PNG8:floppy_disk.png

for f in app_icon.png app_icon.ico open_folder.png floppy_disk.png; do
  echo "$f: $(file -b "$f")"
done
