#!/usr/bin/env bash
# Our long-edge resize against ImageMagick's Lanczos resize in linear light, on corpus
# images: both written as lossless PNG at the size we chose, then compared by mean absolute
# error (in 8-bit steps) and PSNR. JPEG sources go through our reduced-scale decode first, so
# their figures measure the whole path a user gets; their lossless PNG twins ("name.jpg.png")
# measure the filter alone. A picture that is not resized measures the two colour round
# trips (about 0.2).
#
#   bench/resize_reference.sh [--pixmint BIN] [--edges "1280 512"]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
pixmint=${PIXMINT_BUILD_DIR:-$root/build}/pixmint
edges="1280 512"
while [ $# -gt 0 ]; do
  case "$1" in
    --pixmint) pixmint=$2; shift 2 ;;
    --edges) edges=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
corpus=${PIXMINT_CORPUS_DIR:-$root/../shared/corpus}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME=$work/data

printf '%-28s %6s %11s %8s %8s\n' image edge size MAE_8bit PSNR_dB
sources=()
for jpg in "$corpus"/jpg_*.jpg; do
  sources+=("$jpg")
  convert "$jpg" -auto-orient "$work/$(basename "$jpg").png"
  sources+=("$work/$(basename "$jpg").png")
done
for src in "${sources[@]}" "$corpus"/png_kodim0*.png "$corpus"/png_ui_screenshot_tool.png "$corpus"/png_diagram_bw.png; do
  name=$(basename "$src")
  for edge in $edges; do
    out=$work/$edge
    "$pixmint" compress -q --force --level 0 --format png --long-edge "$edge" --out "$out" "$src" >/dev/null
    ours=$out/${name%.*}-compressed.png
    size=$(identify -format '%wx%h' "$ours")
    # The reference: decoded in full, to linear light, Lanczos (3 lobes), back to sRGB; opaque.
    convert "$src" -auto-orient -alpha off -colorspace RGB -filter Lanczos -resize "$size!" -colorspace sRGB \
      -depth 8 "$work/ref.png"
    convert "$ours" -alpha off -depth 8 "$work/ours.png"
    # compare exits 1 when the pictures differ at all.
    mae=$( (compare -metric MAE "$work/ours.png" "$work/ref.png" null: 2>&1 || true) | sed 's/.*(\(.*\)).*/\1/')
    psnr=$(compare -metric PSNR "$work/ours.png" "$work/ref.png" null: 2>&1 || true)
    printf '%-28s %6s %11s %8.3f %8s\n' "$name" "$edge" "$size" "$(awk -v m="$mae" 'BEGIN{print m * 255}')" "$psnr"
  done
done
