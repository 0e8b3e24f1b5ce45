#!/usr/bin/env bash
# Renders the application icon's packaging files from icons/icon.svg.
# Run by hand after the artwork changes, and commit what it writes:
#   icons/png/<N>.png   16, 24, 32, 48, 64, 128, 256 (for the Linux desktop)
#   icons/32x32.png, icons/128x128.png, icons/128x128@2x.png (256 x 256)
#   icons/icon.ico      six 32-bit RGBA PNG images: 16, 24, 32, 48, 64, 256
#   icons/icon.icns     16, 32, 48, 128, 256, 512
# Needs Debian's librsvg2-bin (rsvg-convert), icoutils (icotool) and
# icnsutils (png2icns).
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in rsvg-convert icotool png2icns; do
  command -v "$tool" >/dev/null || { echo "render-icons: $tool is missing" >&2; exit 1; }
done

src=icons/icon.svg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

render() { # size output
  rsvg-convert --format=png --width="$1" --height="$1" --output="$2" "$src"
}

mkdir -p icons/png
for n in 16 24 32 48 64 128 256; do
  render "$n" "icons/png/$n.png"
done
render 512 "$work/512.png"

cp icons/png/32.png icons/32x32.png
cp icons/png/128.png icons/128x128.png
cp icons/png/256.png icons/128x128@2x.png

ico_args=()
for n in 16 24 32 48 64 256; do
  ico_args+=(--raw="icons/png/$n.png")
done
icotool --create --output=icons/icon.ico "${ico_args[@]}"

png2icns icons/icon.icns icons/png/16.png icons/png/32.png icons/png/48.png \
  icons/png/128.png icons/png/256.png "$work/512.png" >/dev/null

# Every ICO entry must be a 32-bit PNG (a "Vista icon"), not a BMP.
icotool --list icons/icon.ico
u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
u16() { od -An -tu2 -j "$2" -N2 "$1" | tr -d ' '; }
count=$(u16 icons/icon.ico 4)
if [ "$count" -ne 6 ]; then
  echo "render-icons: icons/icon.ico holds $count images, not 6" >&2
  exit 1
fi
for ((i = 0; i < count; i++)); do
  entry=$((6 + 16 * i))
  bits=$(u16 icons/icon.ico $((entry + 6)))
  offset=$(u32 icons/icon.ico $((entry + 12)))
  magic=$(od -An -tx1 -j "$offset" -N8 icons/icon.ico | tr -d ' ')
  if [ "$bits" -ne 32 ] || [ "$magic" != 89504e470d0a1a0a ]; then
    echo "render-icons: image $((i + 1)) of icons/icon.ico is not a 32-bit PNG" >&2
    exit 1
  fi
done
