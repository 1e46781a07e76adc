#!/usr/bin/env bash
# Regenerates the seed corpora in fuzz/seeds/: small valid files of each format written by
# other tools (ImageMagick, libwebp's tools, the OpenEXR and QOI libraries) and by hand.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$here/seeds
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"/{bmp,ico,dds,hdr,pnm,webp,tiff,openexr,qoi,farbfeld}

# A small picture with colour, a gradient and transparency.
convert -size 16x12 gradient:'#f80-#08f' \( -size 16x12 gradient:white-black -rotate 90 -resize 16x12! \) \
  -alpha off -compose copy-opacity -composite "$tmp/rgba.png"
convert "$tmp/rgba.png" -alpha off "$tmp/rgb.png"
convert "$tmp/rgb.png" -colorspace gray "$tmp/grey.png"

convert "$tmp/rgba.png" "$out/bmp/rgba_v5.bmp"
convert "$tmp/rgb.png" BMP3:"$out/bmp/rgb24_v3.bmp"
convert "$tmp/rgb.png" -colors 200 -type palette BMP3:"$out/bmp/pal8_v3.bmp"
convert "$tmp/rgb.png" -colors 200 -type palette -compress RLE BMP3:"$out/bmp/rle8.bmp"
convert "$tmp/rgb.png" -colors 12 -type palette -compress RLE BMP3:"$out/bmp/rle4.bmp"
convert "$tmp/grey.png" -monochrome BMP3:"$out/bmp/mono1.bmp"
convert "$tmp/rgb.png" BMP2:"$out/bmp/os2.bmp"
convert "$tmp/rgb.png" -define bmp:subtype=RGB565 "$out/bmp/rgb565.bmp"

convert "$tmp/rgba.png" "$out/ico/rgba32.ico"
convert "$tmp/rgb.png" -colors 16 -type palette "$out/ico/pal4.ico"
convert "$tmp/rgba.png" -resize 256x256! -define icon:auto-resize=256 "$tmp/big.ico" && cp "$tmp/big.ico" "$out/ico/png256.ico"

for c in dxt1 dxt3 dxt5 none; do convert "$tmp/rgba.png" -define dds:compression=$c -define dds:mipmaps=0 "$out/dds/rgba_$c.dds"; done
convert "$tmp/rgb.png" -define dds:compression=none -define dds:mipmaps=0 "$out/dds/rgb_none.dds"

convert "$tmp/rgb.png" "$out/hdr/rle.hdr"
convert "$tmp/rgb.png" -resize 4x3! "$out/hdr/flat.hdr"

convert "$tmp/grey.png" -monochrome -compress none "$out/pnm/p1.pbm"
convert "$tmp/grey.png" -compress none "$out/pnm/p2.pgm"
convert "$tmp/rgb.png" -compress none "$out/pnm/p3.ppm"
convert "$tmp/grey.png" -monochrome "$out/pnm/p4.pbm"
convert "$tmp/grey.png" "$out/pnm/p5.pgm"
convert "$tmp/rgb.png" -depth 16 "$out/pnm/p6_16.ppm"
convert "$tmp/rgba.png" "$out/pnm/p7_rgba.pam"
convert "$tmp/grey.png" -depth 16 "$out/pnm/p7_grey16.pam"

cwebp -quiet "$tmp/rgb.png" -o "$out/webp/lossy.webp"
cwebp -quiet -lossless "$tmp/rgba.png" -o "$out/webp/lossless.webp"
cwebp -quiet -alpha_q 50 "$tmp/rgba.png" -o "$out/webp/lossy_alpha.webp"
convert "$tmp/rgb.png" -flop "$tmp/rgb2.png"
img2webp -loop 0 -lossy "$tmp/rgb.png" -d 100 -lossless "$tmp/rgb2.png" -o "$out/webp/animated.webp"

convert "$tmp/rgb.png" -compress none "$out/tiff/rgb_none.tif"
convert "$tmp/rgba.png" -compress lzw "$out/tiff/rgba_lzw.tif"
convert "$tmp/rgb.png" -depth 16 -compress zip "$out/tiff/rgb16_zip.tif"
convert "$tmp/grey.png" -monochrome -compress group4 "$out/tiff/mono_g4.tif"
convert "$tmp/rgb.png" -colors 16 -type palette "$out/tiff/palette.tif"
convert "$tmp/rgb.png" -define tiff:tile-geometry=16x16 "$out/tiff/tiled.tif"
convert "$tmp/rgba.png" -interlace plane "$out/tiff/planar.tif"
convert "$tmp/rgb.png" -define quantum:format=floating-point -depth 32 "$out/tiff/float.tif"
convert "$tmp/rgb.png" -compress jpeg "$out/tiff/jpeg.tif"
convert "$tmp/rgb.png" -colorspace cmyk "$out/tiff/cmyk.tif"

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
