// Sources that say how their pixels should be shown come out upright: the ten layouts turned
// and mirrored, the EXIF orientation read, and each format's own way of saying it.
#include <gtest/gtest.h>

#include <jpeglib.h>
#include <spng.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <array>
#include <cstring>
#include <string>

#include "image/decoders/decoders.hpp"
#include "image/orientation.hpp"
#include "support/fixtures.hpp"

namespace {

using fixtures::Bytes;
using image::DecodedImage;
using image::PixelLayout;

// A stored 3 x 2 picture of cells A B C over D E F, as each orientation shows it (rows
// top to bottom, separated by '/').
const char* const kShown[9] = {"",        "ABC/DEF", "CBA/FED", "FED/CBA", "DEF/ABC",
                               "AD/BE/CF", "DA/EB/FC", "FC/EB/DA", "CF/BE/AD"};

// Splits a kShown entry at each '/': "DA/EB/FC" gives three rows of two. The number of rows is
// then the expected height and the length of the first row the expected width.
std::vector<std::string> rows_of(const char* shown) {
  std::vector<std::string> rows(1);
  for (const char* c = shown; *c; ++c) {
    if (*c == '/') {
      rows.emplace_back();
    } else {
      rows.back().push_back(*c);
    }
  }
  return rows;
}

TEST(Orientation, EveryLayoutTurnsAndMirrorsAsTheValueSays) {
  // Runs through the enum by number, so RgbaF32 has to remain its last value; a layout added after
  // it would go untested.
  for (int l = 0; l <= static_cast<int>(PixelLayout::RgbaF32); ++l) {
    const auto layout = static_cast<PixelLayout>(l);
    const std::size_t bpp = image::bytes_per_pixel(layout);
    for (int o = 1; o <= 8; ++o) {
      SCOPED_TRACE(testing::Message() << "layout " << l << ", orientation " << o);
      // Every byte of cell k holds k * 16 + its place in the pixel.
      DecodedImage img;
      img.width = 3;
      img.height = 2;
      img.layout = layout;
      for (std::size_t k = 0; k < 6; ++k) {
        // The widest pixel has 16 bytes, so cells never share a value and the largest is 5 * 16 +
        // 15 = 95. A pixel moved to the wrong place and bytes swapped within a pixel both show up.
        for (std::size_t b = 0; b < bpp; ++b) img.data.push_back(static_cast<std::uint8_t>(k * 16 + b));
      }
      ASSERT_TRUE(image::apply_orientation(img, o));
      const auto rows = rows_of(kShown[o]);
      // Orientations 5 to 8 swap the sides, so the 3 x 2 picture must come back as 2 x 3.
      ASSERT_EQ(img.height, rows.size());
      ASSERT_EQ(img.width, rows[0].size());
      ASSERT_EQ(img.data.size(), 6 * bpp);
      for (std::size_t y = 0; y < rows.size(); ++y) {
        for (std::size_t x = 0; x < rows[y].size(); ++x) {
          // The letter names the stored cell. For orientation 6 the top left shows D, so k is 3
          // and the first byte there must be 48.
          const std::size_t k = static_cast<std::size_t>(rows[y][x] - 'A');
          for (std::size_t b = 0; b < bpp; ++b) {
            EXPECT_EQ(img.data[(y * img.width + x) * bpp + b], k * 16 + b) << "at " << x << "," << y;
          }
        }
      }
    }
  }
}

TEST(Orientation, OtherValuesLeaveTheImageAndTurnsCountTheirSecondRaster) {
  // 0, 9 and -3 lie outside the EXIF range of 1 to 8, and 1 means upright. All four must succeed
  // without touching the raster.
  for (int o : {0, 1, 9, -3}) {
    DecodedImage img = fixtures::gradient(3, 2, PixelLayout::Rgb8);
    const Bytes before = img.data;
    ASSERT_TRUE(image::apply_orientation(img, o));
    EXPECT_EQ(img.data, before);
    EXPECT_EQ(img.width, 3u);
  }
  // 300 MiB of raster fits the limit alone but not twice over; nothing is allocated to learn it.
  DecodedImage big;
  // 10240 * 7680 * 4 is 314572800 bytes; the turned copy doubles that to the 629145600 in the
  // message. `data` stays empty, so the size check has to work from the dimensions and come before
  // any pixel is read.
  big.width = 10240;
  big.height = 7680;
  big.layout = PixelLayout::Rgba8;
  auto turned = image::apply_orientation(big, 6);
  ASSERT_FALSE(turned);
  EXPECT_EQ(turned.error(), "image needs 629145600 bytes, more than the limit of 536870912 bytes");
}

// An EXIF block (TIFF header, one IFD) whose first entry is `tag` of type SHORT with `value`.
Bytes exif_block(bool big_endian, std::uint16_t value, std::uint16_t tag = 0x0112, std::uint16_t type = 3,
                 bool prefix = false) {
  Bytes b;
  auto put = [&](std::uint32_t v, int n) {
    // Writes the low `n` bytes of `v` in the chosen order: 6 as two bytes is 00 06 in big-endian
    // and 06 00 in little-endian.
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(big_endian ? v >> (8 * (n - 1 - i)) : v >> (8 * i)));
  };
  // JPEG puts this prefix in front of the TIFF header. Offsets inside the block count from the
  // TIFF header, so the directory offset of 8 holds with or without it.
  if (prefix) b.insert(b.end(), {'E', 'x', 'i', 'f', 0, 0});
  b.insert(b.end(), big_endian ? std::initializer_list<std::uint8_t>{'M', 'M'} : std::initializer_list<std::uint8_t>{'I', 'I'});
  put(42, 2);
  put(8, 4);
  put(2, 2);  // entries
  // The Make entry comes before `tag`, so a reader has to step over a 12-byte entry to reach the
  // orientation. Its four characters, NUL included, fit in the value field and need no separate
  // data.
  put(0x010f, 2), put(2, 2), put(4, 4), put(0x41424300, 4);  // Make, "ABC"
  // A SHORT is left-aligned in the four-byte value field in both byte orders, so the two padding
  // bytes follow the value: big-endian 8 is 00 08 00 00.
  put(tag, 2), put(type, 2), put(1, 4), put(value, 2), put(0, 2);
  put(0, 4);
  return b;
}

TEST(Orientation, ExifBlocksInBothByteOrders) {
  struct Case {
    const char* name;
    Bytes block;
    int want;
  };
  Bytes cut = exif_block(false, 6);
  // The full block is 8 + 2 + 24 + 4 = 38 bytes. The 28 left end 6 bytes into the second entry,
  // before its value.
  cut.resize(cut.size() - 10);
  const Case cases[] = {
      {"little-endian", exif_block(false, 6), 6},
      {"big-endian", exif_block(true, 8), 8},
      {"with the Exif header", exif_block(true, 3, 0x0112, 3, true), 3},
      {"out of range", exif_block(false, 9), 1},
      {"zero", exif_block(false, 0), 1},
      {"not a SHORT", exif_block(false, 6, 0x0112, 4), 1},
      {"no orientation entry", exif_block(false, 6, 0x0110), 1},
      {"cut short", cut, 1},
      {"not TIFF", Bytes{'X', 'X', 42, 0, 8, 0, 0, 0}, 1},
      {"empty", Bytes{}, 1},
  };
  // Whatever cannot be read as an orientation from 1 to 8 must give 1, the value for upright, so a
  // bad EXIF block never turns a picture or makes it fail.
  for (const Case& c : cases) EXPECT_EQ(image::exif_orientation(c.block), c.want) << c.name;
}

TEST(Orientation, AvifRotationAndMirrorMatchTheirExifValue) {
  // Quarter turns anticlockwise, then the mirror (-1 none, 0 top-bottom, 1 left-right).
  const int want[4][3] = {{1, 4, 2}, {8, 5, 7}, {3, 2, 4}, {6, 7, 5}};
  // The columns are mirror + 1. One turn anticlockwise shows ABC/DEF as CF/BE/AD, which is
  // orientation 8; flipping that top to bottom gives AD/BE/CF, orientation 5. Mirroring before
  // turning would give different values.
  for (int turns = 0; turns < 4; ++turns) {
    for (int mirror = -1; mirror <= 1; ++mirror) {
      EXPECT_EQ(image::orientation_from_rotation_and_mirror(turns, mirror), want[turns][mirror + 1])
          << turns << " turns, mirror " << mirror;
    }
  }
}

// The stored picture at full size: 3 x 2 cells of 16 x 16 in six far-apart colours.
constexpr std::uint32_t kCell = 16;
constexpr std::array<std::array<std::uint8_t, 3>, 6> kColours = {
    {{230, 20, 20}, {20, 200, 20}, {20, 20, 230}, {240, 240, 20}, {230, 20, 230}, {20, 230, 230}}};

Bytes cells_rgb() {
  Bytes rgb;
  for (std::uint32_t y = 0; y < 2 * kCell; ++y) {
    for (std::uint32_t x = 0; x < 3 * kCell; ++x) {
      // Maps a pixel to its cell by integer division: pixel (40, 20) is in column 2 of row 1,
      // index 5, which is cell F. Rows are packed with no padding, 144 bytes each.
      const auto& c = kColours[(y / kCell) * 3 + x / kCell];
      rgb.insert(rgb.end(), c.begin(), c.end());
    }
  }
  return rgb;
}

// Checks that each cell's centre shows the colour the orientation puts there.
void expect_shown(const Result<DecodedImage>& img, int orientation, int tolerance) {
  // A failed ASSERT in a void helper returns from the helper alone, so the caller goes on to the
  // next format; its SCOPED_TRACE says which one failed.
  ASSERT_TRUE(img) << img.error();
  const auto rows = rows_of(kShown[orientation]);
  ASSERT_EQ(img->height, rows.size() * kCell);
  ASSERT_EQ(img->width, rows[0].size() * kCell);
  const auto rgb = image::to_rgb8(*img);
  for (std::size_t y = 0; y < rows.size(); ++y) {
    for (std::size_t x = 0; x < rows[y].size(); ++x) {
      const auto& want = kColours[static_cast<std::size_t>(rows[y][x] - 'A')];
      // Samples 8 pixels into each cell, as at (24, 8) for the second cell of the top row, away
      // from the edges where JPEG blurs neighbouring colours.
      const std::uint8_t* got = rgb.data() + ((y * kCell + kCell / 2) * img->width + x * kCell + kCell / 2) * 3;
      for (int ch = 0; ch < 3; ++ch) {
        EXPECT_NEAR(got[ch], want[ch], tolerance) << "cell " << rows[y][x] << " shown at " << x << "," << y;
      }
    }
  }
}

Bytes jpeg_with_exif(const Bytes& exif) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  // With a null pointer the library allocates the buffer itself. `mem` and `size` are final only
  // after jpeg_finish_compress, and the caller frees the buffer.
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = 3 * kCell;
  c.image_height = 2 * kCell;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  static const char kXmp[] = "http://ns.adobe.com/xap/1.0/";  // a non-EXIF APP1 first
  // Markers have to be written after jpeg_start_compress and before the first scan line. sizeof
  // includes the closing NUL, which is part of the XMP identifier. The decoder must pass over this
  // APP1 and go on to the next.
  jpeg_write_marker(&c, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(kXmp), sizeof kXmp);
  if (!exif.empty()) jpeg_write_marker(&c, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
  Bytes rgb = cells_rgb();
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = rgb.data() + std::size_t{c.next_scanline} * c.image_width * 3;
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes out(mem, mem + size);
  std::free(mem);
  return out;
}

Bytes png_with_exif(const Bytes& exif) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = 3 * kCell;
  ihdr.height = 2 * kCell;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  ihdr.bit_depth = 8;
  spng_set_ihdr(ctx, &ihdr);
  // spng_exif takes a non-const pointer, so the block is copied first.
  Bytes data = exif;
  spng_exif e{data.size(), reinterpret_cast<char*>(data.data())};
  if (!data.empty()) EXPECT_EQ(spng_set_exif(ctx, &e), 0);
  Bytes rgb = cells_rgb();
  EXPECT_EQ(spng_encode_image(ctx, rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
  std::size_t len = 0;
  int err = 0;
  // Available once the image has been finalized. The buffer then belongs to the caller, hence the
  // free() apart from spng_ctx_free.
  auto* buf = static_cast<std::uint8_t*>(spng_get_png_buffer(ctx, &len, &err));
  Bytes out(buf, buf + len);
  std::free(buf);
  spng_ctx_free(ctx);
  return out;
}

Bytes tiff_with_orientation(int orientation) {
  fixtures::ScratchDir dir;
  const auto path = dir.path() / "o.tif";
  TIFF* t = TIFFOpen(path.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 3 * kCell);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 2 * kCell);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4);
  // Only the tag varies; the scan lines below are written in the same stored order for every
  // orientation.
  TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
  Bytes rgb = cells_rgb();
  for (std::uint32_t y = 0; y < 2 * kCell; ++y) TIFFWriteScanline(t, rgb.data() + y * 3 * kCell * 3, y, 0);
  // Closing writes the directory, so the file is complete only from here on. It is then read back
  // before `dir` goes out of scope.
  TIFFClose(t);
  return fixtures::read_file(path);
}

// An extended WebP: VP8X with the EXIF flag, the lossless image, then the EXIF chunk.
Bytes webp_with_exif(const Bytes& exif) {
  Bytes rgb = cells_rgb();
  std::uint8_t* simple = nullptr;
  const std::size_t n = WebPEncodeLosslessRGB(rgb.data(), 3 * kCell, 2 * kCell, 3 * kCell * 3, &simple);
  // Drops the 12 bytes of "RIFF", size and "WEBP" from the simple file; the extended header built
  // below replaces them.
  Bytes image(simple + 12, simple + n);  // the VP8L chunk
  WebPFree(simple);
  Bytes out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 10, 0, 0, 0};
  out.insert(out.end(), {exif.empty() ? std::uint8_t{0} : std::uint8_t{0x08}, 0, 0, 0});
  // The canvas size is stored minus one in 24 bits per side: 47 and 31 for the 48 x 32 picture.
  out.insert(out.end(), {3 * kCell - 1, 0, 0, 2 * kCell - 1, 0, 0});
  out.insert(out.end(), image.begin(), image.end());
  if (!exif.empty()) {
    const auto size = static_cast<std::uint32_t>(exif.size());
    out.insert(out.end(), {'E', 'X', 'I', 'F', static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                           static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24)});
    out.insert(out.end(), exif.begin(), exif.end());
    // RIFF chunks start at even offsets, so an odd payload gets a padding byte, which the chunk's
    // own size leaves out but the RIFF size includes.
    if (size % 2) out.push_back(0);
  }
  // Computed after all chunks are in place, since it covers everything behind the first 8 bytes.
  const auto riff = static_cast<std::uint32_t>(out.size() - 8);
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(riff >> (8 * i));
  return out;
}

TEST(Orientation, EachFormatIsShownUpright) {
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE(testing::Message() << "orientation " << o);
    // JPEG gets big-endian blocks for even orientations, PNG and WebP for odd ones, so each of the
    // three meets both byte orders over the loop. Only the JPEG block carries the Exif prefix.
    const Bytes exif = exif_block(o % 2 == 0, static_cast<std::uint16_t>(o), 0x0112, 3, true);
    {
      SCOPED_TRACE("JPEG");
      // JPEG is lossy and needs the tolerance of 24; the other formats store the pixels losslessly
      // and must match exactly.
      expect_shown(image::decoders::decode_jpeg(jpeg_with_exif(exif)), o, 24);
    }
    {
      SCOPED_TRACE("PNG");
      expect_shown(image::decoders::decode_png(png_with_exif(exif_block(o % 2 == 1, static_cast<std::uint16_t>(o)))),
                   o, 0);
    }
    {
      SCOPED_TRACE("TIFF");
      expect_shown(image::decoders::decode_tiff(tiff_with_orientation(o)), o, 0);
    }
    {
      SCOPED_TRACE("WebP");
      expect_shown(image::decoders::decode_webp(webp_with_exif(exif_block(o % 2 == 1, static_cast<std::uint16_t>(o)))),
                   o, 0);
    }
  }
  // Without any orientation the files come out as stored.
  expect_shown(image::decoders::decode_jpeg(jpeg_with_exif({})), 1, 24);
  // An empty block leaves out the EXIF chunk altogether, which is a different path from a chunk
  // that says orientation 1.
  expect_shown(image::decoders::decode_png(png_with_exif({})), 1, 0);
  expect_shown(image::decoders::decode_webp(webp_with_exif({})), 1, 0);
}

}  // namespace
