// Small pictures for drag icons: the fitting rule, and every format through our decoders.
#include "image/thumbnail.hpp"

#include <vector>

#include <gtest/gtest.h>

#include <webp/encode.h>

#include "image/decoders/decoders.hpp"
#include "support/fixtures.hpp"

namespace {

TEST(Thumbnail, FitsTheBoxKeepingTheAspectRatio) {
  struct Case {
    std::uint32_t w, h, want_w, want_h;
  } cases[] = {{400, 200, 128, 64}, {64, 32, 128, 64}, {1, 1000, 1, 128}, {1000, 3, 128, 1}, {128, 128, 128, 128},
               {3, 2, 128, 85}};
  for (const auto& c : cases) {
    const auto s = image::fit_within(c.w, c.h, 128);
    EXPECT_EQ(s.width, c.want_w) << c.w << "x" << c.h;
    EXPECT_EQ(s.height, c.want_h) << c.w << "x" << c.h;
  }
}

TEST(Thumbnail, ReadsWhatTheToolkitCannot) {
  // A lossless WebP of 300 x 150: the toolkit's own loader has no WebP support here.
  const auto src = fixtures::gradient(300, 150, image::PixelLayout::Rgba8);
  std::uint8_t* webp = nullptr;
  const std::size_t n = WebPEncodeLosslessRGBA(src.data.data(), 300, 150, 300 * 4, &webp);
  ASSERT_GT(n, 0u);
  const fixtures::Bytes bytes(webp, webp + n);
  WebPFree(webp);

  struct Case {
    const char* name;
    fixtures::Bytes bytes;
    std::uint32_t w, h;
  } cases[] = {{"WebP", bytes, 128, 64}, {"PNG", fixtures::png(400, 200, 6, 8), 128, 64},
               {"JPEG", fixtures::jpeg(64, 32, 3), 128, 64}};
  for (const auto& c : cases) {
    auto t = image::thumbnail(c.bytes, 128);
    ASSERT_TRUE(t) << c.name << ": " << t.error();
    EXPECT_EQ(t->layout, image::PixelLayout::Rgba8) << c.name;
    EXPECT_EQ(t->width, c.w) << c.name;
    EXPECT_EQ(t->height, c.h) << c.name;
    EXPECT_EQ(t->data.size(), std::size_t{c.w} * c.h * 4) << c.name;
  }
  EXPECT_FALSE(image::thumbnail(fixtures::Bytes{'n', 'o', 'p', 'e'}, 128));
  EXPECT_FALSE(image::thumbnail(fixtures::Bytes{}, 128));
}

// Card pictures: short side at the edge, never enlarged; a large JPEG decoded at a reduced scale
// that still covers the edge, looking like the full decode scaled down.
TEST(Thumbnail, CardPictureCoversTheEdgeFromAReducedDecode) {
  const auto photo = fixtures::jpeg(2000, 1200, 3);
  auto reduced = image::decoders::decode_jpeg_reduced(photo, 256);
  ASSERT_TRUE(reduced) << reduced.error();
  EXPECT_EQ(reduced->width, 500u);  // 1/4: 1/8 would leave a short side of 150
  EXPECT_EQ(reduced->height, 300u);

  struct Case {
    const char* name;
    fixtures::Bytes bytes;
    std::uint32_t edge, w, h;
  } cases[] = {{"photo", photo, 256, 427, 256},
               {"portrait", fixtures::jpeg(1200, 2000, 3), 256, 256, 427},
               {"small PNG", fixtures::png(100, 50, 6, 8), 256, 100, 50},
               {"edge above the 1/2 scale", photo, 700, 1167, 700}};
  for (const auto& c : cases) {
    auto t = image::card_picture(c.bytes, c.edge);
    ASSERT_TRUE(t) << c.name << ": " << t.error();
    EXPECT_EQ(t->layout, image::PixelLayout::Rgba8) << c.name;
    EXPECT_EQ(t->width, c.w) << c.name;
    EXPECT_EQ(t->height, c.h) << c.name;
  }

  // Against the full decode: the same picture, compared as averages over a coarse grid.
  auto card = image::card_picture(photo, 256);
  auto full = image::decoders::decode_jpeg(photo);
  ASSERT_TRUE(card && full);
  constexpr std::uint32_t kGrid = 8;
  auto block_means = [](const image::DecodedImage& img, std::size_t channels) {
    std::vector<double> sums(kGrid * kGrid * 3, 0.0), counts(kGrid * kGrid, 0.0);
    for (std::uint32_t y = 0; y < img.height; ++y) {
      for (std::uint32_t x = 0; x < img.width; ++x) {
        const std::size_t cell = std::size_t{y * kGrid / img.height} * kGrid + x * kGrid / img.width;
        counts[cell] += 1;
        for (std::size_t ch = 0; ch < 3; ++ch) sums[cell * 3 + ch] += img.data[(std::size_t{y} * img.width + x) * channels + ch];
      }
    }
    for (std::size_t i = 0; i < sums.size(); ++i) sums[i] /= counts[i / 3];
    return sums;
  };
  const auto a = block_means(*card, 4), b = block_means(*full, 3);
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 4.0) << "cell " << i / 3;
  EXPECT_FALSE(image::card_picture(fixtures::Bytes{'n', 'o'}, 256));
}

}  // namespace
