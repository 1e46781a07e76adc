// Radiance HDR scanline forms and orientations, and DDS blocks and masks, on files built
// byte by byte; plus the corpus HDR sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "decoder_checks.hpp"

namespace {

using fixtures::Bytes;
using image::PixelLayout;
using namespace decoder_checks;

Bytes text(const std::string& s) { return {s.begin(), s.end()}; }
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

float rgbe(std::uint8_t m, std::uint8_t e) { return e == 0 ? 0.0f : static_cast<float>((m + 0.5) * std::ldexp(1.0, e - 136)); }

TEST(Hdr, FlatPixelsOldRunsAndOrientation) {
  // 3x2 stored bottom-up and mirrored; the second row repeats its first pixel twice.
  const Bytes header = text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\nEXPOSURE=1.0\n\n+Y 2 -X 3\n");
  const Bytes data = {128, 64, 32, 129, 10, 20, 30, 128, 1, 2, 3, 130,  // stored row 0
                      200, 100, 50, 128, 1, 1, 1, 2};                   // stored row 1: one pixel, repeated twice
  auto img = decode_any(cat(header, data));
  ASSERT_TRUE(img) << img.error();
  ASSERT_EQ(img->layout, PixelLayout::RgbF32);
  ASSERT_EQ(img->width, 3u);
  // Stored row 0 is the bottom row, right to left.
  EXPECT_FLOAT_EQ(sample_f32(*img, (3 + 2) * 3), rgbe(128, 129));
  EXPECT_FLOAT_EQ(sample_f32(*img, (3 + 0) * 3 + 2), rgbe(3, 130));
  for (int x = 0; x < 3; ++x) EXPECT_FLOAT_EQ(sample_f32(*img, x * 3), rgbe(200, 128));
}

TEST(Hdr, NewRunLengthScanlines) {
  // 8x1: each component as one run or literals.
  Bytes data = {2, 2, 0, 8};
  data.insert(data.end(), {128 + 8, 100});                     // red: run of 8
  data.insert(data.end(), {8, 1, 2, 3, 4, 5, 6, 7, 8});        // green: 8 literals
  data.insert(data.end(), {128 + 4, 0, 4, 9, 9, 9, 9});        // blue: run then literals
  data.insert(data.end(), {128 + 8, 130});                     // exponent
  auto img = decode_any(cat(text("#?RADIANCE\n\n-Y 1 +X 8\n"), data));
  ASSERT_TRUE(img) << img.error();
  for (int x = 0; x < 8; ++x) {
    EXPECT_FLOAT_EQ(sample_f32(*img, x * 3), rgbe(100, 130));
    EXPECT_FLOAT_EQ(sample_f32(*img, x * 3 + 1), rgbe(static_cast<std::uint8_t>(x + 1), 130));
    EXPECT_FLOAT_EQ(sample_f32(*img, x * 3 + 2), rgbe(x < 4 ? 0 : 9, 130));
  }
}

TEST(Hdr, MalformedFilesAreRefused) {
  const std::pair<const char*, Bytes> cases[] = {
      {"XYZE data", text("#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 1 +X 1\n\x01\x01\x01\x80")},
      {"rotated orientation", text("#?RADIANCE\n\n+X 1 -Y 1\n\x01\x01\x01\x80")},
      {"no resolution line", text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n")},
      {"run past the line end", cat(text("#?RADIANCE\n\n-Y 1 +X 8\n"), Bytes{2, 2, 0, 8, 128 + 9, 1})},
      {"scanline width mismatch", cat(text("#?RADIANCE\n\n-Y 1 +X 8\n"), Bytes{2, 2, 0, 9})},
      {"repeat before any pixel", cat(text("#?RADIANCE\n\n-Y 1 +X 2\n"), Bytes{1, 1, 1, 2, 0, 0, 0, 0})},
      {"pixels missing", cat(text("#?RADIANCE\n\n-Y 2 +X 2\n"), Bytes{1, 2, 3, 4, 1, 2, 3, 4})},
  };
  for (const auto& [name, file] : cases) EXPECT_FALSE(decode_any(file)) << name;
}

// ImageMagick's reading of the corpus sample, clamped to [0, 1] and averaged per channel.
TEST(Hdr, CorpusSampleMatchesAnotherDecoder) {
  const auto path = std::filesystem::path(PIXMINT_CORPUS) / "extra-formats/vips_sample.hdr";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "corpus absent";
  auto img = decode_any(fixtures::read_file(path));
  ASSERT_TRUE(img) << img.error();
  EXPECT_EQ(img->layout, PixelLayout::RgbF32);
  EXPECT_EQ(img->width, 141u);
  EXPECT_EQ(img->height, 980u);
  const double reference[3] = {0.870577, 0.870818, 0.871518};
  double mean[3] = {0, 0, 0};
  for (std::size_t i = 0; i < img->pixel_count(); ++i) {
    for (int c = 0; c < 3; ++c) mean[c] += std::clamp(sample_f32(*img, i * 3 + c), 0.0f, 1.0f);
  }
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(mean[c] / img->pixel_count(), reference[c], 0.002) << "channel " << c;
}

// DDS files: a header, then the data.
Bytes dds(std::uint32_t w, std::uint32_t h, std::uint32_t pf_flags, const char* fourcc, std::uint32_t bits,
          std::array<std::uint32_t, 4> masks) {
  Bytes b = text("DDS ");
  auto le32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  le32(124), le32(0x1007), le32(h), le32(w), le32(0), le32(0), le32(1);
  for (int i = 0; i < 11; ++i) le32(0);
  le32(32), le32(pf_flags);
  b.insert(b.end(), fourcc, fourcc + 4);
  le32(bits);
  for (auto m : masks) le32(m);
  le32(0x1000), le32(0), le32(0), le32(0), le32(0);
  return b;
}

TEST(Dds, Bc1ThreeColourModeHasTransparentBlack) {
  // c0 < c1 selects the three-colour mode: index 3 is transparent black.
  const Bytes block = {0x00, 0x00, 0xFF, 0xFF, 0b11100100, 0, 0, 0};  // row 0: indices 0, 1, 2, 3
  auto img = decode_any(cat(dds(4, 1, 4, "DXT1", 0, {}), block));
  ASSERT_TRUE(img) << img.error();
  ASSERT_EQ(img->layout, PixelLayout::Rgba8);
  EXPECT_EQ(img->data, (std::vector<std::uint8_t>{0, 0, 0, 255, 255, 255, 255, 255, 128, 128, 128, 255, 0, 0, 0, 0}));
}

TEST(Dds, Bc3InterpolatedAlpha) {
  // a0 = 255 > a1 = 0: eight-step alpha; first four pixels use indices 0, 1, 2, 7.
  Bytes block = {255, 0, 0b10001000, 0b00001110, 0, 0, 0, 0};
  block.insert(block.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});  // white colour block
  auto img = decode_any(cat(dds(4, 1, 4, "DXT5", 0, {}), block));
  ASSERT_TRUE(img) << img.error();
  EXPECT_EQ(img->data[3], 255);
  EXPECT_EQ(img->data[7], 0);
  EXPECT_EQ(img->data[11], 219);  // (6 * 255 + 1 * 0 + 3) / 7
  EXPECT_EQ(img->data[15], 36);   // (1 * 255 + 6 * 0 + 3) / 7
}

TEST(Dds, UncompressedMasks) {
  // Luminance+alpha 8:8, and 10-bit colour fields, which keep 16 bits.
  auto la = decode_any(cat(dds(1, 1, 0x20001, "\0\0\0\0", 16, {0x00FF, 0, 0, 0xFF00}), Bytes{0x40, 0x80}));
  ASSERT_TRUE(la) << la.error();
  EXPECT_EQ(la->layout, PixelLayout::GrayAlpha8);
  EXPECT_EQ(la->data, (std::vector<std::uint8_t>{0x40, 0x80}));
  auto deep = decode_any(cat(dds(1, 1, 0x41, "\0\0\0\0", 32, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}),
                             Bytes{0xFF, 0x03, 0x00, 0xC0}));  // blue full, alpha full
  ASSERT_TRUE(deep) << deep.error();
  EXPECT_EQ(deep->layout, PixelLayout::Rgba16);
  EXPECT_EQ(sample_u16(*deep, 0), 0);
  EXPECT_EQ(sample_u16(*deep, 2), 65535);
  EXPECT_EQ(sample_u16(*deep, 3), 65535);
}

TEST(Dds, DataShorterThanTheTopLevelIsRefused) {
  EXPECT_FALSE(decode_any(cat(dds(8, 8, 4, "DXT1", 0, {}), Bytes(31))));  // needs 4 blocks of 8
  EXPECT_TRUE(decode_any(cat(dds(8, 8, 4, "DXT1", 0, {}), Bytes(32))));
  EXPECT_FALSE(decode_any(cat(dds(3, 3, 0x40, "\0\0\0\0", 24, {0xFF0000, 0xFF00, 0xFF, 0}), Bytes(26))));
  EXPECT_FALSE(decode_any(cat(dds(1, 1, 4, "DXT2", 0, {}), Bytes(16))));  // premultiplied: not read
}

}  // namespace
