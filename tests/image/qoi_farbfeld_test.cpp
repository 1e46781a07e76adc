// QOI files written by the reference encoder, and farbfeld files, decode exactly; short
// and malformed files are refused.
#include <gtest/gtest.h>

#define QOI_IMPLEMENTATION
#include <qoi.h>

#include <cstdlib>
#include <random>

#include "decoder_checks.hpp"

namespace {

using fixtures::Bytes;
using image::PixelLayout;
using namespace decoder_checks;

// Pixels that exercise every QOI operation: runs, small and large differences, repeats
// of earlier colours and alpha changes.
std::vector<std::uint8_t> pixels(unsigned w, unsigned h, unsigned channels) {
  std::mt19937 rng(7);
  std::vector<std::uint8_t> p(static_cast<std::size_t>(w) * h * channels);
  for (std::size_t i = 0; i < w * h; ++i) {
    std::uint8_t* px = p.data() + i * channels;
    const unsigned mode = (i / 7) % 5;
    for (unsigned c = 0; c < channels; ++c) {
      const std::uint8_t prev = i ? p[(i - 1) * channels + c] : 0;
      if (mode == 0) px[c] = prev;                                               // run
      else if (mode == 1) px[c] = static_cast<std::uint8_t>(prev + rng() % 3);  // small diff
      else if (mode == 2) px[c] = static_cast<std::uint8_t>(prev + rng() % 40);  // luma-sized diff
      else if (mode == 3) px[c] = static_cast<std::uint8_t>(rng());             // new colour
      else px[c] = i >= 20 ? p[(i - 20) * channels + c] : 0;                     // earlier colour
    }
  }
  return p;
}

Bytes qoi_file(unsigned w, unsigned h, unsigned channels, const std::vector<std::uint8_t>& px) {
  qoi_desc d{w, h, static_cast<unsigned char>(channels), QOI_SRGB};
  int len = 0;
  void* out = qoi_encode(px.data(), &d, &len);
  Bytes b(static_cast<std::uint8_t*>(out), static_cast<std::uint8_t*>(out) + len);
  std::free(out);
  return b;
}

TEST(Qoi, ReferenceEncoderOutputDecodesExactly) {
  for (unsigned channels : {3u, 4u}) {
    const auto px = pixels(37, 23, channels);
    auto img = decode_any(qoi_file(37, 23, channels, px));
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->layout, channels == 4 ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
    EXPECT_EQ(img->data, px);
  }
}

TEST(Qoi, ShortAndMalformedFilesAreRefused) {
  const auto px = pixels(16, 16, 4);
  const Bytes good = qoi_file(16, 16, 4, px);
  // Cut inside the data: the reference decoder would repeat the last pixel; we refuse.
  EXPECT_FALSE(decode_any(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2))));
  // The end marker alone may be missing.
  EXPECT_TRUE(decode_any(Bytes(good.begin(), good.end() - 8)));
  Bytes channels = good;
  channels[12] = 5;
  EXPECT_FALSE(decode_any(channels));
  Bytes colourspace = good;
  colourspace[13] = 2;
  EXPECT_FALSE(decode_any(colourspace));
}

Bytes farbfeld(std::uint32_t w, std::uint32_t h, const std::vector<std::uint16_t>& samples) {
  Bytes b = {'f', 'a', 'r', 'b', 'f', 'e', 'l', 'd'};
  for (std::uint32_t v : {w, h}) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  for (std::uint16_t s : samples) b.push_back(static_cast<std::uint8_t>(s >> 8)), b.push_back(s & 0xFF);
  return b;
}

TEST(Farbfeld, BigEndianSamplesBecomeRgba16) {
  const std::vector<std::uint16_t> s = {0x0102, 0xFFFE, 0x8000, 0x0000, 1, 2, 3, 65535};
  auto img = decode_any(farbfeld(2, 1, s));
  ASSERT_TRUE(img) << img.error();
  ASSERT_EQ(img->layout, PixelLayout::Rgba16);
  for (std::size_t i = 0; i < s.size(); ++i) EXPECT_EQ(sample_u16(*img, i), s[i]);
  EXPECT_FALSE(decode_any(farbfeld(2, 2, s)));  // half the pixels missing
  EXPECT_FALSE(decode_any(farbfeld(0, 1, {})));
}

}  // namespace
