/*
 * Sends AVIF and PNG sources through pipeline::process and checks the output format and, in some
 * tests, the size and pixel layout after decoding the result again. The AVIF sources are made on
 * the spot: field() paints a raster, compression::avif::compress encodes it, and a ScratchDir puts
 * it on disk because process takes a path. Each test builds its own input, so the tests can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "compression/avif.hpp"
#include "image/decoders/decoders.hpp"
#include "pipeline/image_processor.hpp"
#include "support/fixtures.hpp"

namespace {

using fixtures::Bytes;

// A smooth colour field with a transparent corner when alpha is set.
image::DecodedImage field(std::uint32_t w, std::uint32_t h, bool alpha) {
  auto img = image::DecodedImage::allocate(w, h, alpha ? image::PixelLayout::Rgba8 : image::PixelLayout::Rgb8);
  const std::size_t ch = alpha ? 4 : 3;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = img->data.data() + (static_cast<std::size_t>(y) * w + x) * ch;
      // With the sizes used here, 64 x 48 at most, the ramps end at 63 * 4 = 252 and 47 * 5 = 235,
      // so neither wraps around in a byte.
      p[0] = static_cast<std::uint8_t>(x * 4);
      p[1] = static_cast<std::uint8_t>(y * 5);
      p[2] = 90;
      // For 64 x 48 the clear corner is x below 21 and y below 16; everything else is opaque.
      if (alpha) p[3] = x < w / 3 && y < h / 3 ? 0 : 255;
    }
  }
  return std::move(*img);
}

TEST(LossyOutputs, CorruptAvifPayloadIsADecodeError) {
  auto good = compression::avif::compress(field(32, 32, false), 60.0f);
  ASSERT_TRUE(good);
  Bytes bad = *good;
  // Keep the container, scramble the tail of the AV1 data in mdat.
  for (std::size_t i = bad.size() - bad.size() / 4; i < bad.size(); ++i) bad[i] ^= 0xA5;
  fixtures::ScratchDir dir;
  auto r = pipeline::process(dir.write("broken.avif", bad), 75, std::nullopt);
  ASSERT_FALSE(r);
  const std::string prefix = "Failed to decode AVIF image: Failed to decode AVIF: ";
  // rfind with position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(r.error().rfind(prefix, 0), 0u) << r.error();
  // Something must follow the prefix: the reason for the failure has to reach the caller.
  EXPECT_GT(r.error().size(), prefix.size());
}

TEST(LossyOutputs, AvifSourceStaysAvifWithoutARequest) {
  auto source = compression::avif::compress(field(64, 48, true), 90.0f);
  ASSERT_TRUE(source);
  fixtures::ScratchDir dir;
  auto r = pipeline::process(dir.write("in.avif", *source), 75, std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->output_format, "avif");
  auto back = image::decoders::decode_avif(r->compressed_bytes);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->width, 64u);
  EXPECT_EQ(back->height, 48u);
  // The source has a transparent corner, so a layout without alpha would mean that transparency
  // was lost on the way.
  EXPECT_TRUE(image::has_alpha(back->layout));
}

TEST(LossyOutputs, AvifSourceConvertsToJpegAndWebp) {
  auto source = compression::avif::compress(field(64, 48, false), 100.0f);
  ASSERT_TRUE(source);
  fixtures::ScratchDir dir;
  const std::string path = dir.write("in.avif", *source);
  auto jpg = pipeline::process(path, 0, std::string("jpg"));
  ASSERT_TRUE(jpg) << jpg.error();
  EXPECT_EQ(jpg->output_format, "jpg");
  auto webp = pipeline::process(path, 0, std::string("webp"));
  ASSERT_TRUE(webp) << webp.error();
  EXPECT_EQ(webp->output_format, "webp");
}

// A 16-bit grey PNG becomes a one-component JPEG.
TEST(LossyOutputs, GreySixteenBitPngGivesOneComponentJpeg) {
  fixtures::ScratchDir dir;
  const std::string path = dir.write("grey16.png", fixtures::png(96, 64, 0, 16));
  auto r = pipeline::process(path, 0, std::string("jpeg"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->output_format, "jpeg");
  ASSERT_LT(r->compressed_size, r->original_size) << "the JPEG must be smaller for this check to see it";
  auto back = image::decoders::decode_jpeg(r->compressed_bytes);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->layout, image::PixelLayout::Gray8);
  EXPECT_EQ(back->width, 96u);
  EXPECT_EQ(back->height, 64u);
}

}  // namespace
