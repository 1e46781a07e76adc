// Small pictures for drag icons: the fitting rule, and every format through our decoders.
#include "image/thumbnail.hpp"

#include <gtest/gtest.h>

#include <webp/encode.h>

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

}  // namespace
