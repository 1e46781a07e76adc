#!/usr/bin/env bash
# Regenerates the decoder fixtures: small files written by other tools (ImageMagick,
# libwebp's tools) in decoders/<format>/, and for each the pixels another decoder reads
# from it (ImageMagick, or dwebp for WebP) as a PNG in reference/<format>/<file>.png.
# OpenEXR, QOI and farbfeld files come from those formats' own libraries (and a few
# lines of Python for farbfeld) and have no reference: their tests check the values.
# The fixtures double as the fuzzers' seed corpora.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$here/decoders
ref=$here/reference
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
rm -rf "$out" "$ref"
mkdir -p "$out"/{bmp,ico,dds,hdr,pnm,webp,tiff,openexr,qoi,farbfeld}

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

cat >"$tmp/gen.cpp" <<'CPP'
#include <ImfArray.h>
#include <ImfRgbaFile.h>
#include <ImfTiledRgbaFile.h>
#include <qoi.h>
#include <cstdio>
#include <string>
#include <vector>
int main(int, char** argv) {
  const std::string dir = argv[1];
  const int w = 16, h = 12;
  Imf::Array2D<Imf::Rgba> px(h, w);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px[y][x] = Imf::Rgba(x / 15.0f, y / 11.0f, 0.5f, (x + y) / 26.0f);
  auto scan = [&](const char* name, Imf::RgbaChannels ch, Imf::Compression c) {
    Imf::RgbaOutputFile f((dir + "/openexr/" + name).c_str(), w, h, ch, 1, Imath::V2f(0, 0), 1, Imf::INCREASING_Y, c);
    f.setFrameBuffer(&px[0][0], 1, w);
    f.writePixels(h);
  };
  scan("rgba_zip.exr", Imf::WRITE_RGBA, Imf::ZIP_COMPRESSION);
  scan("rgb_piz.exr", Imf::WRITE_RGB, Imf::PIZ_COMPRESSION);
  scan("y_rle.exr", Imf::WRITE_Y, Imf::RLE_COMPRESSION);
  scan("yc_none.exr", Imf::WRITE_YC, Imf::NO_COMPRESSION);
  scan("rgba_b44.exr", Imf::WRITE_RGBA, Imf::B44_COMPRESSION);
  {
    Imf::Header hdr(w, h);
    hdr.compression() = Imf::PXR24_COMPRESSION;
    Imf::TiledRgbaOutputFile f((dir + "/openexr/tiled_pxr24.exr").c_str(), hdr, Imf::WRITE_RGBA, 8, 8, Imf::ONE_LEVEL);
    f.setFrameBuffer(&px[0][0], 1, w);
    f.writeTiles(0, f.numXTiles() - 1, 0, f.numYTiles() - 1);
  }
  {
    // A data window away from the origin.
    Imf::Header hdr(Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(31, 31)), Imath::Box2i(Imath::V2i(3, -2), Imath::V2i(18, 9)));
    hdr.compression() = Imf::ZIPS_COMPRESSION;
    Imf::RgbaOutputFile f((dir + "/openexr/offset_window.exr").c_str(), hdr, Imf::WRITE_RGBA);
    f.setFrameBuffer(&px[0][0] - 3 - (-2) * w, 1, w);
    f.writePixels(h);
  }
  std::vector<unsigned char> rgba(w * h * 4);
  for (int i = 0; i < w * h; ++i) {
    rgba[i * 4] = i * 7; rgba[i * 4 + 1] = (i % w) * 16; rgba[i * 4 + 2] = 200; rgba[i * 4 + 3] = i < 40 ? 255 : i;
  }
  for (int ch : {3, 4}) {
    qoi_desc d{(unsigned)w, (unsigned)h, (unsigned char)ch, 0};
    qoi_write((dir + "/qoi/rgb" + (ch == 4 ? "a" : "") + ".qoi").c_str(), rgba.data(), &d);
  }
}
CPP
sed -i '1i #define QOI_IMPLEMENTATION' "$tmp/gen.cpp"
g++ -std=c++17 "$tmp/gen.cpp" -o "$tmp/gen" $(pkg-config --cflags --libs OpenEXR)
"$tmp/gen" "$out"

python3 - "$out/farbfeld" <<'PY'
import struct, sys
w, h = 5, 3
px = b"".join(struct.pack(">4H", x * 16000, y * 30000, 65535 - x * 9000, 65535 if x else 0) for y in range(h) for x in range(w))
open(sys.argv[1] + "/rgba.ff", "wb").write(b"farbfeld" + struct.pack(">II", w, h) + px)
PY

# What other decoders read from each fixture.
for f in $(cd "$out" && find . -type f | sort); do
  mkdir -p "$ref/$(dirname "$f")"
  case $f in
    ./webp/animated.webp) convert "$tmp/anim.gif[0]" "$ref/$f.png" ;;
    ./webp/*) dwebp -quiet "$out/$f" -o "$ref/$f.png" ;;
    ./hdr/* | ./openexr/* | ./qoi/* | ./farbfeld/*) ;;
    *) convert "$out/$f[0]" "$ref/$f.png" ;;
  esac
done
cp "$tmp/rgb.png" "$ref/hdr/rle.hdr.png"
convert "$tmp/rgb.png" -resize 4x3! "$ref/hdr/flat_narrow.hdr.png"
