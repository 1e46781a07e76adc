// PNG output: dimension and level texts, the level tables, what each path writes before
// optimisation, and that every optimised output shows the same pixels.
#include <gtest/gtest.h>

#include <cstring>

#include "compression/png/levels.hpp"
#include "compression/png/png.hpp"
#include "compression/png/prepare.hpp"
#include "image/decoders/decoders.hpp"
#include "png_check.hpp"
#include "support/fixtures.hpp"

namespace {

using compression::png::compress_lossless;
using compression::png::compress_lossy;
using image::PixelLayout;

// Shared by the direct check of the dimensions and by the lossy and RGBA writers below, which must
// all report the same text.
const std::string kTooLarge60k =
    "Image dimension too large (60000x10). Maximum dimension is 50000 pixels. This prevents pathological cases like "
    "extremely narrow or wide images.";

TEST(PngValidateDimensions, TextsAndBoundaries) {
  struct Case {
    std::uint32_t w, h;
    std::string error;  // empty: accepted
  };
  // Several rows break more than one rule, to fix the order of the checks: 70000x0 reports the
  // zero and 70000x10 the format limit, not the 50000 one. 20000x25000 is exactly 500000000 pixels
  // and passes. The memory figures count 4 or 8 bytes per pixel in millions of bytes, so 625000000
  // pixels give 2500 and 5000.
  const Case cases[] = {
      {0, 5, "Image dimensions cannot be zero"},
      {5, 0, "Image dimensions cannot be zero"},
      {70000, 0, "Image dimensions cannot be zero"},
      {70000, 10, "Image dimensions exceed PNG limit (70000x10), max is 65535"},
      {10, 65536, "Image dimensions exceed PNG limit (10x65536), max is 65535"},
      {60000, 10, kTooLarge60k},
      {50001, 1, "Image dimension too large (50001x1). Maximum dimension is 50000 pixels. This prevents pathological "
                 "cases like extremely narrow or wide images."},
      {50000, 1, ""},
      {25000, 25000, "Image too large (25000x25000 = 625000000 pixels). Maximum is 500000000 pixels. This image would "
                     "use ~2500MB (RGBA8) or ~5000MB (RGBA16) of RAM."},
      {20000, 25001, "Image too large (20000x25001 = 500020000 pixels). Maximum is 500000000 pixels. This image would "
                     "use ~2000MB (RGBA8) or ~4000MB (RGBA16) of RAM."},
      {20000, 25000, ""},
      {1, 1, ""},
  };
  for (const auto& c : cases) {
    const auto r = compression::png::validate_dimensions(c.w, c.h);
    if (c.error.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a result that holds a value.
      EXPECT_TRUE(r.has_value()) << c.w << "x" << c.h << ": " << r.error();
    } else {
      ASSERT_FALSE(r.has_value()) << c.w << "x" << c.h;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(PngLevels, PresetBoundaries) {
  // Both sides of each step are listed: preset 0 ends at 33 and preset 1 runs from 34 to 66. Level
  // 51, where lossy compression begins, does not change the preset.
  const std::pair<int, int> cases[] = {{0, 0}, {33, 0}, {34, 1}, {50, 1}, {51, 1}, {66, 1}, {67, 2}, {100, 2}};
  for (auto [level, preset] : cases) EXPECT_EQ(compression::png::optimizer_preset(level), preset) << level;
}

TEST(PngLevels, PaletteTargetAndDithering) {
  struct Case {
    int level, target;
    float dithering;
  };
  // Target and dithering do not change at the same levels. Between 85 and 86 only the dithering
  // moves, while 61, 81 and 91 change the target alone, so both ends of each band are checked for
  // both values.
  const Case cases[] = {{51, 85, 0.5f}, {60, 85, 0.5f}, {61, 70, 0.5f}, {70, 70, 0.5f}, {71, 50, 0.8f}, {80, 50, 0.8f},
                        {81, 30, 0.8f}, {85, 30, 0.8f}, {86, 30, 1.0f}, {90, 30, 1.0f}, {91, 10, 1.0f}, {100, 10, 1.0f}};
  for (const auto& c : cases) {
    const auto s = compression::png::palette_settings(static_cast<std::uint8_t>(c.level));
    EXPECT_EQ(s.min_quality, 0) << c.level;
    EXPECT_EQ(s.target_quality, c.target) << c.level;
    EXPECT_EQ(s.dithering, c.dithering) << c.level;
  }
}

TEST(PngOutput, LevelAndDimensionErrorsComeFirst) {
  // The picture itself is valid, so only the level can fail. Level 255 must report the range error
  // even on the lossy path, while 50 is inside the range and gets the lossy minimum instead.
  const auto img = fixtures::gradient(4, 4, PixelLayout::Rgba8);
  EXPECT_EQ(compress_lossless(img, 101).error(), "Compression level must be 0-100, got 101");
  EXPECT_EQ(compress_lossy(img, 255).error(), "Compression level must be 0-100, got 255");
  EXPECT_EQ(compress_lossy(img, 50).error(), "Lossy compression requires level 51 or higher, got 50");

  // This image has dimensions but no pixel data, so the size check must come before anything reads
  // the pixels.
  image::DecodedImage empty;
  empty.width = 0;
  empty.height = 5;
  EXPECT_EQ(compress_lossless(empty, 10).error(), "Image dimensions cannot be zero");
  EXPECT_EQ(compress_lossy(empty, 75).error(), "Image dimensions cannot be zero");

  // One byte per pixel and ten rows keep these oversized pictures under a megabyte.
  const auto wide = fixtures::gradient(70000, 10, PixelLayout::Gray8);
  EXPECT_EQ(compress_lossless(wide, 0).error(), "Image dimensions exceed PNG limit (70000x10), max is 65535");
  const auto narrow = fixtures::gradient(60000, 10, PixelLayout::Gray8);
  EXPECT_EQ(compress_lossy(narrow, 90).error(), kTooLarge60k);
  std::vector<std::uint8_t> out;
  EXPECT_EQ(compression::png::encode_rgba8(narrow, out).error(), kTooLarge60k);
}

TEST(PngOutput, EncodeRgba8WritesEightBitRgba) {
  // Sixteen-bit grey with alpha is far from the output format, so the writer has to spread grey
  // over three channels and cut the depth to 8 bits.
  const auto img = fixtures::gradient(7, 3, PixelLayout::GrayAlpha16);
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(compression::png::encode_rgba8(img, out).has_value());
  EXPECT_EQ(png_check::color_type(out), 6);
  EXPECT_EQ(png_check::bit_depth(out), 8);
  auto back = image::decoders::decode_png(out);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->data, image::to_rgba8(img));
}

// Each layout's plain PNG, and the optimised file at a level of each lossless preset.
TEST(PngOutput, LosslessPathByLayout) {
  struct Case {
    PixelLayout layout;
    int color_type, depth;
  };
  // Only the 16-bit RGB and RGBA layouts keep their depth in the file. The 16-bit grey and the
  // float layouts are written as 8-bit RGBA, so the loop below compares each result with the plain
  // PNG and not with the source image.
  const Case cases[] = {
      {PixelLayout::Gray8, 0, 8},       {PixelLayout::GrayAlpha8, 4, 8},  {PixelLayout::Rgb8, 2, 8},
      {PixelLayout::Rgba8, 6, 8},       {PixelLayout::Gray16, 6, 8},      {PixelLayout::GrayAlpha16, 6, 8},
      {PixelLayout::Rgb16, 2, 16},      {PixelLayout::Rgba16, 6, 16},     {PixelLayout::RgbF32, 6, 8},
      {PixelLayout::RgbaF32, 6, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.layout));
    const auto img = fixtures::gradient(37, 23, c.layout);
    const auto plain = compression::png::write_lossless_png(img);
    ASSERT_TRUE(plain.has_value()) << plain.error();
    EXPECT_EQ(png_check::color_type(*plain), c.color_type);
    EXPECT_EQ(png_check::bit_depth(*plain), c.depth);
    // By the preset table, level 0 uses preset 0, while 34 and 50 both use preset 1.
    for (std::uint8_t level : {0, 34, 50}) {
      const auto out = compress_lossless(img, level);
      ASSERT_TRUE(out.has_value()) << out.error();
      EXPECT_LE(out->size(), plain->size());
      png_check::expect_same_image(*plain, *out);
    }
  }
}

TEST(PngOutput, SixteenBitRgbKeepsItsPrecision) {
  auto img = fixtures::gradient(64, 16, PixelLayout::Rgb16);
  // Low bytes that an 8-bit file could not hold.
  for (std::size_t i = 0; i < img.data.size(); i += 2) img.data[i] ^= static_cast<std::uint8_t>(i * 7);
  const auto out = compress_lossless(img, 40);
  ASSERT_TRUE(out.has_value()) << out.error();
  // Dropping to 8 bits is lossless only if the two bytes of every sample match, and the altered
  // low bytes break that. A depth of 8 here would mean that precision was lost.
  EXPECT_EQ(png_check::bit_depth(*out), 16);
  auto back = image::decoders::decode_png(*out);
  ASSERT_TRUE(back.has_value());
  // Both sides are converted to 16-bit RGB first, so the test does not depend on the layout the
  // decoder picks.
  EXPECT_EQ(image::to_rgb16(*back), image::to_rgb16(img));
}

// A gradient with its alpha overwritten: opaque throughout or, on request, 100 in the first
// quarter of the pixels. At 40x30 that is 300 pixels, or seven and a half rows.
image::DecodedImage rgba(std::uint32_t w, std::uint32_t h, bool translucent) {
  auto img = fixtures::gradient(w, h, PixelLayout::Rgba8);
  for (std::size_t i = 3; i < img.data.size(); i += 4) img.data[i] = 255;
  if (translucent) {
    for (std::size_t i = 3; i < img.data.size() / 4; i += 4) img.data[i] = 100;  // the top quarter
  }
  return img;
}

TEST(PngOutput, PalettePngHasTransparencyOnlyWhenNeeded) {
  const auto opaque = compression::png::write_palette_png(rgba(40, 30, false), 75);
  ASSERT_TRUE(opaque.has_value()) << opaque.error();
  EXPECT_EQ(png_check::color_type(*opaque), 3);
  EXPECT_EQ(png_check::bit_depth(*opaque), 8);
  EXPECT_EQ(png_check::chunk_length(*opaque, "tRNS"), -1);

  const auto translucent = compression::png::write_palette_png(rgba(40, 30, true), 75);
  ASSERT_TRUE(translucent.has_value()) << translucent.error();
  const long plte = png_check::chunk_length(*translucent, "PLTE");
  ASSERT_GT(plte, 0);
  // PLTE takes three bytes per entry and tRNS one, so this holds only if every palette entry has
  // its alpha written, opaque ones included.
  EXPECT_EQ(png_check::chunk_length(*translucent, "tRNS") * 3, plte);

  const auto out = compress_lossy(rgba(40, 30, false), 75);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(png_check::chunk_length(*out, "tRNS"), -1);
}

// The palette path at a level of each preset and dithering row: the optimiser keeps the
// quantised pixels exactly.
TEST(PngOutput, PalettePathKeepsQuantisedPixels) {
  auto img = fixtures::gradient(61, 47, PixelLayout::Rgba8);
  // A step of 20 bytes clears every fifth pixel, 574 of the 2867.
  for (std::size_t i = 3; i < img.data.size(); i += 4 * 5) img.data[i] = 0;  // some fully transparent pixels
  // Levels 51 and 66 use preset 1 and the rest preset 2. Dithering is 0.5 up to 67, 0.8 at 75 and
  // 1.0 from 86.
  for (std::uint8_t level : {51, 66, 67, 75, 86, 100}) {
    SCOPED_TRACE(static_cast<int>(level));
    const auto plain = compression::png::write_palette_png(img, level);
    ASSERT_TRUE(plain.has_value()) << plain.error();
    // The two stages are run separately because quantising changes the colours. The palette PNG
    // before optimisation is therefore the only exact reference, and the source image is not.
    const auto out = compression::png::optimize_for_level(*plain, level);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_LE(out->size(), plain->size());
    png_check::expect_same_image(*plain, *out);
    const auto direct = compress_lossy(img, level);
    ASSERT_TRUE(direct.has_value()) << direct.error();
    EXPECT_EQ(png_check::color_type(*direct), 3);
  }
}

}  // namespace
