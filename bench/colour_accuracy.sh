#!/usr/bin/env bash
# Colour accuracy of photos that carry a wide-gamut profile: a corpus photo is put into Adobe
# RGB, ProPhoto RGB and Display P3 (ImageMagick, through the profiles), saved as a JPEG at
# quality 95 with its profile, and compressed by `pixmint compress --level 75` to JPEG, PNG,
# WebP and AVIF. Each output is compared with the source's true sRGB rendering (ImageMagick
# converting the source through its profile): mean absolute error over all channels, in % of
# full scale. The rows "sRGB source" show what compression alone costs, and "profile dropped"
# what a decoder that ignores the profile gives. Where an output would be larger than its
# source, pixmint keeps the original (marked "original kept"), which is compared as a viewer
# shows it: through its own profile. Display P3 HEICs (ICC and nclx) end the table.
# Usage: bench/colour_accuracy.sh BUILD_DIR [PHOTO]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: colour_accuracy.sh BUILD_DIR [PHOTO]}
photo=${2:-$here/../../shared/corpus/jpg_ladybird.jpg}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export XDG_DATA_HOME=$tmp/data  # keep the statistics of this run out of the user's
icc=/usr/share/color/icc
srgb=$icc/sRGB.icc
"$build/bench/colour_profile_tool" p3 "$tmp/p3.icc"

# The photo at 1200 pixels wide, as plain sRGB.
convert "$photo" -resize 1200x -strip -quality 95 "$tmp/srgb.jpg"

decode() {  # any output -> sRGB PNG for comparison (a kept original through its own profile)
  case $1 in
    *.webp) dwebp -quiet "$1" -o "$2" ;;
    *.avif) avifdec "$1" "$2" >/dev/null ;;
    *) convert "$1" -profile "$srgb" "$2" ;;
  esac
}

mae() {  # percent; compare exits 1 when the images differ at all
  local out
  out=$(compare -metric MAE "$1" "$2" null: 2>&1 || true)
  echo "$out" | sed -E 's/.*\(([0-9.e+-]+)\).*/\1/' | awk '{ printf "%.2f", $1 * 100 }'
}

run() {  # name source truth; the PNG output is made from the PNG twin of the source
  local name=$1 truth=$3 row="| $1 |"
  for fmt in jpeg png webp avif; do
    local src=$2
    [[ $fmt == png && $2 != *.heic ]] && src=${2%.*}.png
    local out=$tmp/out/$fmt/$(basename "$src")
    mkdir -p "$tmp/out/$fmt"
    "$build/pixmint" compress -q --force --level 75 --format "$fmt" --out "$tmp/out/$fmt" "$src"
    local made
    made=$(ls "$tmp/out/$fmt/$(basename "${src%.*}")"-compressed.* | head -1)
    decode "$made" "$tmp/cmp.png"
    local kept=""
    [[ $made == *.$fmt || ( $fmt == jpeg && $made == *.jpg ) ]] || kept=" (original kept)"
    row+=" $(mae "$truth" "$tmp/cmp.png") %$kept |"
  done
  echo "$row"
}

echo "| source (1200 px; JPEG q95, PNG twin for PNG) | JPEG | PNG | WebP | AVIF |"
echo "|---|---|---|---|---|"
convert "$tmp/srgb.jpg" "$tmp/srgb-truth.png"
cp "$tmp/srgb-truth.png" "$tmp/srgb.png"
run "sRGB source" "$tmp/srgb.jpg" "$tmp/srgb-truth.png"
for space in "Adobe RGB:$icc/colord/AdobeRGB1998.icc" "ProPhoto RGB:$icc/colord/ProPhotoRGB.icc" "Display P3:$tmp/p3.icc"; do
  name=${space%%:*}
  profile=${space#*:}
  slug=$(echo "$name" | tr -d ' ' | tr 'A-Z' 'a-z')
  convert "$tmp/srgb.jpg" -profile "$srgb" -profile "$profile" -quality 95 "$tmp/$slug.jpg"
  convert "$tmp/$slug.jpg" -profile "$srgb" "$tmp/$slug-truth.png"
  convert "$tmp/$slug.jpg" "$tmp/$slug.png"  # same numbers, same profile (iCCP)
  echo "| $name, source rendered: $(mae "$tmp/$slug-truth.png" "$tmp/srgb-truth.png") % from the sRGB photo | | | | |"
  run "$name" "$tmp/$slug.jpg" "$tmp/$slug-truth.png"
  jpegtran -copy none "$tmp/$slug.jpg" > "$tmp/$slug-dropped.jpg"  # same image data, no profile
  convert "$tmp/$slug.png" -strip "$tmp/$slug-dropped.png"
  run "$name, profile dropped" "$tmp/$slug-dropped.jpg" "$tmp/$slug-truth.png"
done
# Phones write Display P3 HEICs: the same picture with the profile in its colr box (libheif's
# heif-enc copies the PNG's iCCP), and with nclx code points only.
heif-enc -q 90 -o "$tmp/p3-icc.heic" "$tmp/displayp3.png" >/dev/null
convert "$tmp/displayp3.png" -strip ppm:"$tmp/p3.ppm"
"$build/bench/colour_profile_tool" heic-p3 "$tmp/p3.ppm" "$tmp/p3-nclx.heic"
run "Display P3 HEIC, ICC profile (all columns from the HEIC)" "$tmp/p3-icc.heic" "$tmp/displayp3-truth.png"
run "Display P3 HEIC, nclx only (all columns from the HEIC)" "$tmp/p3-nclx.heic" "$tmp/displayp3-truth.png"
