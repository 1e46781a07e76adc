/*
 * Checks the size limit that guards allocation, then the conversions between sample depths and
 * channel counts. The conversions work on one-pixel images with hand-picked samples, so each
 * expected value can be worked out by hand.
 */
#include "image/decoded_image.hpp"

#include <gtest/gtest.h>

#include <cstring>

using image::DecodedImage;
using image::PixelLayout;

TEST(DecodedImage, AllocationCheckRefusesBeforeAllocating) {
  EXPECT_TRUE(image::check_allocation(8192, 8192, PixelLayout::Rgba8));      // 256 MiB
  EXPECT_TRUE(image::check_allocation(16384, 8192, PixelLayout::Rgba8));     // exactly 512 MiB
  // One more row adds 16384 * 4 = 65,536 bytes to an exact fit, so the limit itself is allowed and
  // anything above it is not.
  EXPECT_FALSE(image::check_allocation(16384, 8193, PixelLayout::Rgba8));
  EXPECT_FALSE(image::check_allocation(60000, 60000, PixelLayout::Rgb8));
  EXPECT_FALSE(image::check_allocation(0xffffffffu, 0xffffffffu, PixelLayout::RgbaF32));  // no overflow
  EXPECT_FALSE(image::check_allocation(0, 10, PixelLayout::Gray8));
  EXPECT_FALSE(DecodedImage::allocate(100000, 100000, PixelLayout::Gray8));
}

TEST(DecodedImage, ConversionsAcrossDepths) {
  // One pixel per layout: 16-bit and float samples scale to 8 bits, alpha is kept or dropped.
  auto g16 = DecodedImage::allocate(1, 1, PixelLayout::GrayAlpha16).value();
  const std::uint16_t ga[2] = {65535, 32768};
  std::memcpy(g16.data.data(), ga, 4);
  // 32768 / 257 is about 127.5, which rounds up to 128. Grey is repeated into all three colours.
  EXPECT_EQ(image::to_rgba8(g16), (std::vector<std::uint8_t>{255, 255, 255, 128}));
  EXPECT_EQ(image::to_rgb8(g16), (std::vector<std::uint8_t>{255, 255, 255}));
  EXPECT_EQ(image::to_gray8(g16), (std::vector<std::uint8_t>{255}));

  auto f = DecodedImage::allocate(1, 1, PixelLayout::RgbF32).value();
  const float rgb[3] = {1.5f, -0.25f, 0.5f};
  std::memcpy(f.data.data(), rgb, 12);
  // Floats are clipped to [0, 1] first, then 0.5 * 255 = 127.5 rounds up to 128. Missing alpha
  // becomes opaque.
  EXPECT_EQ(image::to_rgba8(f), (std::vector<std::uint8_t>{255, 0, 128, 255}));
  EXPECT_EQ(image::to_rgba16(f), (std::vector<std::uint16_t>{65535, 0, 32768, 65535}));

  auto rgb8 = DecodedImage::allocate(1, 1, PixelLayout::Rgb8).value();
  rgb8.data = {200, 100, 50};
  EXPECT_EQ(image::to_rgb16(rgb8), (std::vector<std::uint16_t>{200 * 257, 100 * 257, 50 * 257}));
  // The grey agrees with the weights 0.299, 0.587 and 0.114: 59.8 + 58.7 + 5.7 = 124.2.
  EXPECT_EQ(image::to_gray_alpha8(rgb8), (std::vector<std::uint8_t>{124, 255}));
}
