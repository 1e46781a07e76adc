#!/usr/bin/env bash
# Regenerates the decoder fixtures: small files written by other tools (ImageMagick,
# libwebp's tools) in decoders/<format>/, and for each the pixels another decoder reads
# from it (ImageMagick, or dwebp for WebP) as a PNG in reference/<format>/<file>.png.
# The fixtures double as the fuzzers' seed corpora. OpenEXR, QOI and farbfeld files are
# written by the tests themselves.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$here/decoders
ref=$here/reference
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
rm -rf "$out" "$ref"
mkdir -p "$out"/{bmp,ico,dds,hdr,pnm,webp,tiff}

# A small picture with colour, a gradient and transparency, 8 bits per sample.
convert -size 16x12 gradient:'#f80-#08f' \( -size 12x16 gradient:white-black -rotate 90 \) \
  -alpha off -compose copy-opacity -composite -depth 8 PNG32:"$tmp/rgba.png"
convert "$tmp/rgba.png" -alpha off PNG24:"$tmp/rgb.png"
convert "$tmp/rgb.png" -colorspace gray -depth 8 PNG8:"$tmp/grey.png"
convert "$tmp/rgb.png" -flip PNG24:"$tmp/rgb_flip.png"

b=$out/bmp
convert "$tmp/rgba.png" "$b/rgba32_v5.bmp"
convert "$tmp/rgb.png" BMP3:"$b/rgb24_v3.bmp"
convert "$tmp/rgb.png" -colors 200 -type palette BMP3:"$b/pal8_v3.bmp"
convert "$tmp/grey.png" -type grayscale BMP3:"$b/grey_as_rgb24.bmp"
convert "$tmp/rgb.png" -colors 200 -type palette -compress RLE BMP3:"$b/rle8.bmp"
convert "$tmp/rgb.png" -colors 12 -type palette -compress RLE BMP3:"$b/rle4.bmp"
convert "$tmp/rgb.png" -colors 12 -type palette BMP3:"$b/pal4_v3.bmp"
convert "$tmp/grey.png" -monochrome BMP3:"$b/mono1.bmp"
convert "$tmp/rgb.png" BMP2:"$b/os2_core.bmp"
convert "$tmp/rgb.png" -define bmp:subtype=RGB565 "$b/rgb565.bmp"
convert "$tmp/rgb.png" -define bmp:subtype=RGB555 "$b/rgb555.bmp"
convert "$tmp/rgba.png" -define bmp:subtype=ARGB4444 "$b/argb4444.bmp"

i=$out/ico
convert "$tmp/rgba.png" "$i/rgba32.ico"
convert "$tmp/rgb.png" -colors 12 -type palette "$i/pal4_mask.ico"
convert "$tmp/rgba.png" -resize 256x256! "$i/png256.ico"

d=$out/dds
for c in dxt1 dxt3 dxt5; do convert "$tmp/rgba.png" -define dds:compression=$c -define dds:mipmaps=0 "$d/rgba_$c.dds"; done
convert "$tmp/rgba.png" -define dds:compression=none -define dds:mipmaps=0 "$d/rgba_none.dds"
convert "$tmp/rgb.png" -define dds:compression=none -define dds:mipmaps=0 "$d/rgb_none.dds"
convert "$tmp/rgba.png" -define dds:compression=dxt5 "$d/rgba_dxt5_mipmaps.dds"

convert "$tmp/rgb.png" "$out/hdr/rle.hdr"
convert "$tmp/rgb.png" -resize 4x3! "$out/hdr/flat_narrow.hdr"

p=$out/pnm
convert "$tmp/grey.png" -monochrome -compress none "$p/p1.pbm"
convert "$tmp/grey.png" -compress none "$p/p2.pgm"
convert "$tmp/rgb.png" -compress none "$p/p3.ppm"
convert "$tmp/grey.png" -monochrome "$p/p4.pbm"
convert "$tmp/grey.png" "$p/p5.pgm"
convert "$tmp/rgb.png" "$p/p6.ppm"
convert "$tmp/rgb.png" -depth 16 "$p/p6_16bit.ppm"
convert "$tmp/rgba.png" "$p/p7_rgba.pam"
convert "$tmp/rgb.png" -depth 16 "$p/p7_rgb16.pam"

w=$out/webp
cwebp -quiet "$tmp/rgb.png" -o "$w/lossy.webp"
cwebp -quiet -lossless "$tmp/rgba.png" -o "$w/lossless_alpha.webp"
cwebp -quiet -alpha_q 100 "$tmp/rgba.png" -o "$w/lossy_alpha.webp"
convert -delay 10 "$tmp/rgb.png" "$tmp/rgb_flip.png" -loop 0 "$tmp/anim.gif"
gif2webp -quiet "$tmp/anim.gif" -o "$w/animated.webp"

t=$out/tiff
convert "$tmp/rgb.png" -compress none "$t/rgb8_none.tif"
convert "$tmp/rgba.png" -compress lzw "$t/rgba8_lzw.tif"
convert "$tmp/rgb.png" -depth 16 -compress zip "$t/rgb16_zip.tif"
convert "$tmp/grey.png" -depth 8 "$t/grey8.tif"
convert "$tmp/grey.png" -depth 16 "$t/grey16.tif"
convert "$tmp/grey.png" -monochrome -compress group4 "$t/mono_g4.tif"
convert "$tmp/rgb.png" -colors 12 -type palette "$t/palette.tif"
convert "$tmp/rgb.png" -define tiff:tile-geometry=16x16 "$t/rgb8_tiled.tif"
convert "$tmp/rgba.png" -interlace plane "$t/rgba8_planar.tif"
convert "$tmp/rgb.png" -define quantum:format=floating-point -depth 32 "$t/rgb_float.tif"
convert "$tmp/rgb.png" -compress jpeg -quality 95 "$t/ycbcr_jpeg.tif"
convert "$tmp/rgb.png" -depth 8 -colorspace cmyk "$t/cmyk8.tif"

# What other decoders read from each fixture.
for f in $(cd "$out" && find . -type f | sort); do
  mkdir -p "$ref/$(dirname "$f")"
  case $f in
    ./webp/animated.webp) convert "$tmp/anim.gif[0]" "$ref/$f.png" ;;
    ./webp/*) dwebp -quiet "$out/$f" -o "$ref/$f.png" ;;
    ./hdr/*) ;;  # float data: the tests compare with the source picture
    *) convert "$out/$f[0]" "$ref/$f.png" ;;
  esac
done
cp "$tmp/rgb.png" "$ref/hdr/rle.hdr.png"
convert "$tmp/rgb.png" -resize 4x3! "$ref/hdr/flat_narrow.hdr.png"
