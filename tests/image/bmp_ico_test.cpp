// BMP and ICO variants that other tools rarely write, built byte by byte: top-down rows,
// bit fields after a version 3 header, run-length deltas and odd absolute runs, alpha
// masks left at zero, and icons whose transparency comes from the AND mask.
#include <gtest/gtest.h>

#include "decoder_checks.hpp"

namespace {

using fixtures::Bytes;
using image::PixelLayout;
using namespace decoder_checks;

void le16(Bytes& b, std::uint16_t v) { b.push_back(v & 0xFF), b.push_back(v >> 8); }
void le32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A version 3 info header.
Bytes info_header(std::int32_t w, std::int32_t h, std::uint16_t bpp, std::uint32_t compression,
                  std::uint32_t colours = 0) {
  Bytes b;
  le32(b, 40), le32(b, static_cast<std::uint32_t>(w)), le32(b, static_cast<std::uint32_t>(h));
  le16(b, 1), le16(b, bpp), le32(b, compression);
  le32(b, 0), le32(b, 2835), le32(b, 2835), le32(b, colours), le32(b, 0);
  return b;
}

// A BMP file: file header, the DIB (header, masks, palette) and pixel data.
Bytes bmp(const Bytes& dib, const Bytes& pixels) {
  Bytes b = {'B', 'M'};
  le32(b, static_cast<std::uint32_t>(14 + dib.size() + pixels.size()));
  le32(b, 0);
  le32(b, static_cast<std::uint32_t>(14 + dib.size()));
  b.insert(b.end(), dib.begin(), dib.end());
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Palette of BGRX entries.
Bytes palette(std::initializer_list<std::array<std::uint8_t, 3>> rgb) {
  Bytes b;
  for (const auto& c : rgb) b.insert(b.end(), {c[2], c[1], c[0], 0});
  return b;
}


TEST(Bmp, TopDownRowsStayInOrder) {
  // 2x2, 24-bit, negative height: the first stored row is the top one.
  const Bytes px = {0, 0, 255, 0, 255, 0, 0, 0, /* row 2 */ 255, 0, 0, 255, 255, 255, 0, 0};
  auto img = decode_any(bmp(info_header(2, -2, 24, 0), px));
  ASSERT_TRUE(img) << img.error();
  EXPECT_EQ(img->layout, PixelLayout::Rgb8);
  EXPECT_EQ(img->data, (std::vector<std::uint8_t>{255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}));
}

TEST(Bmp, BitFieldsAfterAVersion3Header) {
  // 32-bit with alpha bit fields: masks follow the 40-byte header.
  Bytes dib = info_header(1, 1, 32, 6);
  le32(dib, 0x0000FF00), le32(dib, 0x00FF0000), le32(dib, 0xFF000000), le32(dib, 0x000000FF);
  auto img = decode_any(bmp(dib, {0x80, 0x30, 0x20, 0x10}));
  ASSERT_TRUE(img) << img.error();
  EXPECT_EQ(img->layout, PixelLayout::Rgba8);
  EXPECT_EQ(img->data, (std::vector<std::uint8_t>{0x30, 0x20, 0x10, 0x80}));
}

TEST(Bmp, AlphaMaskLeftAtZeroMeansOpaque) {
  Bytes dib = info_header(2, 1, 32, 6);
  le32(dib, 0x00FF0000), le32(dib, 0x0000FF00), le32(dib, 0x000000FF), le32(dib, 0xFF000000);
  auto img = decode_any(bmp(dib, {1, 2, 3, 0, 4, 5, 6, 0}));
  ASSERT_TRUE(img) << img.error();
  EXPECT_EQ(img->layout, PixelLayout::Rgb8);
  EXPECT_EQ(img->data, (std::vector<std::uint8_t>{3, 2, 1, 6, 5, 4}));
}

TEST(Bmp, Rle8DeltaAbsoluteRunsAndEndOfLine) {
  // 4x3 bottom-up; skipped pixels take palette entry 0.
  const Bytes pal = palette({{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}});
  const Bytes rle = {2, 1,          // two of index 1
                     0, 3, 2, 3, 1, 0,  // absolute run of three (2, 3, 1), padded to even
                     0, 0,          // end of line
                     0, 2, 1, 1,    // delta: right 1, up 1 (to row 2, x 1)
                     1, 3,          // one of index 3
                     0, 1};         // end of bitmap
  auto img = decode_any(bmp(cat(info_header(4, 3, 8, 1, 4), pal), rle));
  ASSERT_TRUE(img) << img.error();
  ASSERT_EQ(img->layout, PixelLayout::Rgb8);
  auto px = [&](int x, int y) { return std::vector<std::uint8_t>(img->data.begin() + (y * 4 + x) * 3, img->data.begin() + (y * 4 + x) * 3 + 3); };
  // File row 0 is the bottom row.
  EXPECT_EQ(px(0, 2), (std::vector<std::uint8_t>{255, 0, 0}));
  EXPECT_EQ(px(1, 2), (std::vector<std::uint8_t>{255, 0, 0}));
  EXPECT_EQ(px(2, 2), (std::vector<std::uint8_t>{0, 255, 0}));
  EXPECT_EQ(px(3, 2), (std::vector<std::uint8_t>{0, 0, 255}));
  EXPECT_EQ(px(0, 1), (std::vector<std::uint8_t>{0, 0, 0}));   // skipped by the delta
  EXPECT_EQ(px(1, 0), (std::vector<std::uint8_t>{0, 0, 255}));  // after the delta
}

TEST(Bmp, Rle4AbsoluteRunOfOddLength) {
  const Bytes pal = palette({{0, 0, 0}, {10, 10, 10}, {20, 20, 20}, {30, 30, 30}});
  const Bytes rle = {0, 3, 0x12, 0x30, 0, 0,  // absolute 1, 2, 3 (two bytes, already even)
                     0, 1};
  auto img = decode_any(bmp(cat(info_header(3, 1, 4, 2, 4), pal), rle));
  ASSERT_TRUE(img) << img.error();
  EXPECT_EQ(img->layout, PixelLayout::Gray8);  // a palette of greys
  EXPECT_EQ(img->data, (std::vector<std::uint8_t>{10, 20, 30}));
}

TEST(Bmp, MalformedFilesAreRefused) {
  const Bytes pal2 = palette({{0, 0, 0}, {255, 255, 255}});
  const std::pair<const char*, Bytes> cases[] = {
      {"zero width", bmp(info_header(0, 1, 24, 0), Bytes(4))},
      {"negative width", bmp(info_header(-1, 1, 24, 0), Bytes(4))},
      {"unknown depth", bmp(info_header(1, 1, 7, 0), Bytes(4))},
      {"RLE8 with 4 bits", bmp(info_header(1, 1, 4, 1), Bytes{0, 1})},
      {"JPEG inside", bmp(info_header(1, 1, 24, 4), Bytes(4))},
      {"rows missing", bmp(info_header(4, 4, 24, 0), Bytes(20))},
      {"run-length data without end", bmp(cat(info_header(4, 2, 8, 1, 2), pal2), Bytes{4, 1})},
      {"palette cut off", [] { Bytes b = bmp(info_header(1, 1, 8, 0), {}); return b; }()},
      {"non-contiguous mask", [] {
         Bytes dib = info_header(1, 1, 16, 3);
         le32(dib, 0x0F0F), le32(dib, 0x00F0), le32(dib, 0x0000);
         return bmp(dib, Bytes(4));
       }()},
  };
  for (const auto& [name, file] : cases) {
    auto img = decode_any(file);
    EXPECT_FALSE(img) << name;
  }
}

// An ICO file with one entry holding `image`.
Bytes ico(const Bytes& image) {
  Bytes b;
  le16(b, 0), le16(b, 1), le16(b, 1);
  b.insert(b.end(), {2, 2, 0, 0});
  le16(b, 1), le16(b, 32), le32(b, static_cast<std::uint32_t>(image.size())), le32(b, 22);
  return cat(b, image);
}

TEST(Ico, AndMaskGivesTransparency) {
  // 2x2 24-bit colour rows, then a 1-bit mask: bottom-left pixel transparent.
  Bytes dib = info_header(2, 4, 24, 0);
  const Bytes colour = {0, 0, 255, 0, 255, 0, 0, 0, /* top */ 255, 0, 0, 255, 255, 255, 0, 0};
  const Bytes mask = {0x80, 0, 0, 0, 0x00, 0, 0, 0};
  auto img = decode_any(ico(cat(cat(dib, colour), mask)));
  ASSERT_TRUE(img) << img.error();
  ASSERT_EQ(img->layout, PixelLayout::Rgba8);
  EXPECT_EQ(img->data, (std::vector<std::uint8_t>{0, 0, 255, 255, 255, 255, 255, 255,  // top row
                                                  255, 0, 0, 0, 0, 255, 0, 255}));
}

TEST(Ico, ThirtyTwoBitAlphaWinsOverTheMask) {
  Bytes dib = info_header(1, 2, 32, 0);
  const Bytes colour = {10, 20, 30, 40};
  const Bytes mask = {0x80, 0, 0, 0};  // says transparent; the alpha byte decides
  auto img = decode_any(ico(cat(cat(dib, colour), mask)));
  ASSERT_TRUE(img) << img.error();
  EXPECT_EQ(img->data, (std::vector<std::uint8_t>{30, 20, 10, 40}));
  // All-zero alpha falls back to the mask.
  const Bytes clear = {10, 20, 30, 0};
  const Bytes opaque = {0x00, 0, 0, 0};
  img = decode_any(ico(cat(cat(dib, clear), opaque)));
  ASSERT_TRUE(img) << img.error();
  EXPECT_EQ(img->data, (std::vector<std::uint8_t>{30, 20, 10, 255}));
}

TEST(Ico, PngEntryIsDecodedAsPng) {
  const Bytes png = fixtures::png(3, 2, 6, 8);
  auto img = decode_any(ico(png));
  ASSERT_TRUE(img) << img.error();
  auto ref = image::decoders::decode_png(png);
  ASSERT_TRUE(ref);
  EXPECT_EQ(img->data, ref->data);
}

TEST(Ico, MissingMaskOrBadDirectoryIsRefused) {
  Bytes dib = info_header(2, 4, 24, 0);
  EXPECT_FALSE(decode_any(ico(cat(dib, Bytes(16)))));  // colour rows but no mask
  Bytes empty;
  le16(empty, 0), le16(empty, 1), le16(empty, 0);
  empty.resize(22, 0);
  EXPECT_FALSE(decode_any(empty));  // no entries
  Bytes far = ico(cat(dib, Bytes(24)));
  far[18] = 0xFF, far[19] = 0xFF;  // offset beyond the file
  EXPECT_FALSE(decode_any(far));
}

}  // namespace
