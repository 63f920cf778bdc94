#!/usr/bin/env bash
# Draws the application icon (a rounded sage square with a white "V") and
# writes velmora.ico with the sizes Windows asks for, and velmora.png (256 pixels)
# for the Linux desktop entry. Run from this folder.
set -euo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
convert -size 256x256 xc:none -fill '#4F7A5E' -draw 'roundrectangle 8,8 247,247 56,56' \
  -fill white -font /usr/share/fonts/opentype/inter/Inter-Bold.otf -pointsize 176 \
  -gravity center -annotate +0+8 'V' -depth 8 "$tmp/icon-256.png"
for s in 16 24 32 48 64 128; do convert "$tmp/icon-256.png" -resize ${s}x${s} "$tmp/icon-$s.png"; done
convert "$tmp"/icon-{16,24,32,48,64,128,256}.png velmora.ico
cp "$tmp/icon-256.png" velmora.png
