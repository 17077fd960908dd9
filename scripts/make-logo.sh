#!/usr/bin/env bash
# Regenerates resources/KELTRO_TECH_LOGO.png: the product's word mark (two
# peaks and "KELTRO TUNER"), 3462 x 542, transparent background. Needs
# ImageMagick and the DejaVu fonts.
set -euo pipefail
out="$(cd "$(dirname "$0")/.." && pwd)/resources/KELTRO_TECH_LOGO.png"
convert -size 3462x542 xc:none \
    -stroke '#ff3541' -strokewidth 64 -fill none \
    -draw "stroke-linejoin round stroke-linecap round polyline 60,460 300,90 520,460" \
    -draw "stroke-linejoin round stroke-linecap round polyline 400,460 640,90 880,460" \
    -stroke none -font DejaVu-Sans-Condensed-Bold -pointsize 300 -kerning 12 \
    -fill '#f7f7f8' -annotate +1040+385 'KELTRO' \
    -fill '#ff3541' -annotate +2330+385 'TUNER' \
    -strip -define png:compression-level=9 "PNG32:$out"
identify "$out"
