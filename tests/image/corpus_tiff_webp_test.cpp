// Real TIFF and WebP files from the corpus: depth and alpha kept, pixels as another
// decoder (ImageMagick) reads them.
#include <gtest/gtest.h>

#include "decoder_checks.hpp"

namespace {

using image::PixelLayout;
using namespace decoder_checks;

// Only joins the path onto the corpus directory set by the build; each test checks that the file
// exists.
std::filesystem::path corpus(const char* name) { return std::filesystem::path(PIXMINT_CORPUS) / name; }

TEST(CorpusTiff, SixteenBitSampleKeepsItsDepth) {
  const auto path = corpus("extra-formats/vips_sample_16bit.tif");
  // Without the corpus the test is skipped rather than failed.
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "corpus absent";
  auto img = decode_any(fixtures::read_file(path));
  ASSERT_TRUE(img) << img.error();
  ASSERT_EQ(img->layout, PixelLayout::Rgb16);
  ASSERT_EQ(img->width, 290u);
  ASSERT_EQ(img->height, 442u);
  struct Px {
    std::uint32_t x, y;
    std::uint16_t rgb[3];
  };
  // ImageMagick's values at three places, as fractions of 65535.
  const Px expected[] = {{0, 0, {49210, 41207, 29445}}, {145, 221, {16382, 19308, 28635}}, {289, 441, {28156, 23698, 15306}}};
  for (const auto& p : expected) {
    for (int c = 0; c < 3; ++c) {
      // The index counts samples: pixel (145, 221) starts at (221 * 290 + 145) * 3 = 192705. The
      // last entry, (289, 441), is the image's final pixel. The tolerance of 2 is on the 16-bit
      // scale, so samples cut to eight bits would not pass.
      EXPECT_NEAR(sample_u16(*img, (static_cast<std::size_t>(p.y) * img->width + p.x) * 3 + c), p.rgb[c], 2)
          << p.x << "," << p.y << " channel " << c;
    }
  }
}

// Checks size and layout only, not pixel values. The layout shows that alpha is kept where present
// and not added elsewhere.
TEST(CorpusWebp, StillImagesDecode) {
  struct Case {
    const char* name;
    std::uint32_t w, h;
    PixelLayout layout;
  };
  const Case cases[] = {{"webp_gallery3_5_alpha.webp", 300, 300, PixelLayout::Rgba8},
                        {"webp_gallery_4.webp", 1024, 772, PixelLayout::Rgb8},
                        {"webp_wood_d.webp", 4096, 4096, PixelLayout::Rgb8}};
  for (const auto& c : cases) {
    const auto path = corpus(c.name);
    // The skip leaves the whole test, so one absent file also ends the cases after it.
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "corpus absent";
    auto img = decode_any(fixtures::read_file(path));
    ASSERT_TRUE(img) << c.name << ": " << img.error();
    EXPECT_EQ(img->width, c.w) << c.name;
    EXPECT_EQ(img->height, c.h) << c.name;
    EXPECT_EQ(img->layout, c.layout) << c.name;
  }
}

}  // namespace
