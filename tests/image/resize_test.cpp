// Resizing to a long edge: the size rule, every layout, and the two faults a plain filter on
// encoded samples makes (thin lines darkened, dark fringes around transparent parts).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "image/decoded_image.hpp"
#include "image/resize.hpp"
#include "support/fixtures.hpp"

namespace {

using image::DecodedImage;
using image::PixelLayout;
using image::Size;

TEST(Resize, LongEdgeRule) {
  struct Case {
    std::uint32_t w, h, edge;
    Size want;
  };
  const Case cases[] = {
      {6000, 4000, 1920, {1920, 1280}},  // landscape
      {4000, 6000, 1920, {1280, 1920}},  // portrait
      {5000, 5000, 1280, {1280, 1280}},  // square
      {333, 200, 100, {100, 60}},        // 60.06 rounds down
      {200, 333, 100, {60, 100}},
      {1001, 999, 1000, {1000, 998}},    // 998.002
      {3000, 5, 100, {100, 1}},          // 0.17 is still one pixel
      {2, 9000, 16, {1, 16}},
      {1920, 1080, 1920, {1920, 1080}},  // already that size
      {800, 600, 3840, {800, 600}},      // never enlarged
      {1, 1, 16, {1, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(image::fit_long_edge(c.w, c.h, c.edge), c.want) << c.w << "x" << c.h << " to " << c.edge;
  }
}

double sample(const DecodedImage& img, std::size_t index) {
  switch (image::bytes_per_sample(img.layout)) {
    case 1: return img.data[index] / 255.0;
    case 2: {
      std::uint16_t v;
      std::memcpy(&v, img.data.data() + index * 2, 2);
      return v / 65535.0;
    }
    default: {
      float v;
      std::memcpy(&v, img.data.data() + index * 4, 4);
      return v;
    }
  }
}

void put(DecodedImage& img, std::size_t index, double v) {
  switch (image::bytes_per_sample(img.layout)) {
    case 1: img.data[index] = static_cast<std::uint8_t>(std::lround(v * 255)); break;
    case 2: {
      const auto s = static_cast<std::uint16_t>(std::lround(v * 65535));
      std::memcpy(img.data.data() + index * 2, &s, 2);
      break;
    }
    default: {
      const auto f = static_cast<float>(v);
      std::memcpy(img.data.data() + index * 4, &f, 4);
    }
  }
}

// A flat image keeps its values in every layout, at the size asked for, both ways round.
TEST(Resize, EveryLayoutKeepsAFlatImage) {
  for (int l = 0; l <= static_cast<int>(PixelLayout::RgbaF32); ++l) {
    const auto layout = static_cast<PixelLayout>(l);
    SCOPED_TRACE(testing::Message() << "layout " << l);
    auto img = DecodedImage::allocate(90, 40, layout);
    ASSERT_TRUE(img);
    const std::size_t ch = image::channels(layout);
    const double values[4] = {0.2, 0.6, 0.9, 0.5};
    for (std::size_t i = 0; i < img->pixel_count(); ++i) {
      for (std::size_t c = 0; c < ch; ++c) put(*img, i * ch + c, values[c]);
    }
    for (const Size to : {Size{30, 13}, Size{7, 40}}) {
      auto out = image::resize(*img, to.width, to.height);
      ASSERT_TRUE(out) << out.error();
      EXPECT_EQ(out->layout, layout);
      ASSERT_EQ(Size(out->width, out->height), to);
      ASSERT_EQ(out->data.size(), out->row_bytes() * out->height);
      for (std::size_t i = 0; i < out->pixel_count(); ++i) {
        for (std::size_t c = 0; c < ch; ++c) ASSERT_NEAR(sample(*out, i * ch + c), values[c], 0.006) << i << " " << c;
      }
    }
  }
}

// Alternating black and white columns halved are the mean of their light, sRGB 188, not the
// mean of their codes (128), which would read as a darker grey than the stripes at a distance.
TEST(Resize, ThinLinesKeepTheirLight) {
  for (const PixelLayout layout : {PixelLayout::Gray8, PixelLayout::Rgb8, PixelLayout::Rgb16}) {
    auto img = DecodedImage::allocate(64, 64, layout);
    ASSERT_TRUE(img);
    const std::size_t ch = image::channels(layout);
    for (std::uint32_t y = 0; y < 64; ++y) {
      for (std::uint32_t x = 0; x < 64; ++x) {
        for (std::size_t c = 0; c < ch; ++c) put(*img, (std::size_t{y} * 64 + x) * ch + c, x % 2 ? 1.0 : 0.0);
      }
    }
    auto out = image::resize(*img, 16, 16);
    ASSERT_TRUE(out) << out.error();
    // Away from the sides, where the filter's reach past the edge repeats the last column.
    for (std::size_t y = 0; y < 16; ++y) {
      for (std::size_t x = 2; x < 14; ++x) {
        for (std::size_t c = 0; c < ch; ++c) EXPECT_NEAR(sample(*out, (y * 16 + x) * ch + c) * 255, 188, 2) << x;
      }
    }
  }
}

// White on full transparency whose hidden colour is black: the edge fades in alpha only.
// Averaging unpremultiplied samples would pull the black into a grey fringe.
TEST(Resize, TransparentPartsLeaveNoFringe) {
  auto img = DecodedImage::allocate(100, 10, PixelLayout::Rgba8);
  ASSERT_TRUE(img);
  for (std::uint32_t y = 0; y < 10; ++y) {
    for (std::uint32_t x = 0; x < 100; ++x) {
      std::uint8_t* p = img->data.data() + (std::size_t{y} * 100 + x) * 4;
      const bool opaque = x < 50;
      p[0] = p[1] = p[2] = opaque ? 255 : 0;
      p[3] = opaque ? 255 : 0;
    }
  }
  auto out = image::resize(*img, 30, 3);
  ASSERT_TRUE(out) << out.error();
  int partial = 0;
  for (std::size_t i = 0; i < out->pixel_count(); ++i) {
    const std::uint8_t* p = out->data.data() + i * 4;
    if (p[3] == 0) continue;
    partial += p[3] < 255;
    for (int c = 0; c < 3; ++c) EXPECT_GE(p[c], 250) << "pixel " << i << " alpha " << int(p[3]);
  }
  EXPECT_GT(partial, 0) << "the edge is soft in alpha";
}

TEST(Resize, RefusesAnEmptyImage) {
  DecodedImage empty;
  EXPECT_EQ(image::resize(empty, 10, 10).error(), "empty image");
}

}  // namespace
