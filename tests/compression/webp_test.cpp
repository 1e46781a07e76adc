/*
 * Compresses generated pictures to WebP and judges the result from outside, mostly by reading it
 * back with libwebp. The checks on quality and size are pinned down first, with their order and
 * exact texts. Pixel tests then send a picture through the compressor and a small decoding helper,
 * and allow a limited error because the format is lossy. The strictest test encodes the same
 * picture directly with libwebp and demands identical bytes. The last one hands a file to the
 * dwebp program and is skipped where that is not installed.
 */
#include "compression/webp.hpp"

#include <gtest/gtest.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <string>

#include "lossy_support.hpp"

namespace {

using image::PixelLayout;
using lossy_test::Bytes;

struct Decoded {
  int width = 0, height = 0;
  bool has_alpha = false;
  Bytes rgba;
};

// A file whose header cannot be read gives zero dimensions and no pixels, so tests notice a
// failure by checking the size. The alpha flag comes from the bitstream features, since the RGBA
// output has four channels either way.
Decoded decode(const Bytes& webp) {
  Decoded d;
  WebPBitstreamFeatures f;
  if (WebPGetFeatures(webp.data(), webp.size(), &f) != VP8_STATUS_OK) return d;
  d.has_alpha = f.has_alpha;
  std::uint8_t* px = WebPDecodeRGBA(webp.data(), webp.size(), &d.width, &d.height);
  // The pixels are copied out because the buffer belongs to libwebp and must be released with
  // WebPFree. If decoding fails the pointer is null, rgba stays empty and the release does
  // nothing.
  if (px) d.rgba.assign(px, px + static_cast<std::size_t>(d.width) * d.height * 4);
  WebPFree(px);
  return d;
}

TEST(WebpCompress, ChecksQualityThenDimensionsWithTheirTexts) {
  struct Case {
    std::uint32_t w, h;
    float q;
    std::string error;
  };
  // The 0x0 picture with quality 0 breaks two rules and must report the quality. Likewise 16384x0
  // reports the zero and not the limit.
  const Case cases[] = {
      {8, 8, 0.5f, "Quality must be between 1 and 100, got 0.5"},
      {8, 8, 100.5f, "Quality must be between 1 and 100, got 100.5"},
      {0, 0, 0.0f, "Quality must be between 1 and 100, got 0"},
      {0, 5, 75.0f, "Image dimensions cannot be zero"},
      {16'384, 0, 75.0f, "Image dimensions cannot be zero"},
      {16'384, 1, 75.0f, "Image dimensions exceed WebP limit (16384x1), max is 16383"},
      {1, 16'384, 75.0f, "Image dimensions exceed WebP limit (1x16384), max is 16383"},
  };
  for (const Case& c : cases) {
    image::DecodedImage img;  // the checks come before any pixel is read
    img.width = c.w;
    img.height = c.h;
    auto r = compression::webp::compress(img, c.q);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  // 16383 is the largest side WebP can store, so it must pass in either direction.
  for (auto [w, h] : {std::pair{16'383u, 1u}, std::pair{1u, 16'383u}}) {
    auto ok = compression::webp::compress(fixtures::gradient(w, h, PixelLayout::Rgb8), 75.0f);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(decode(*ok).width, static_cast<int>(w));
  }
}

TEST(WebpCompress, KeepsTransparencyAndLeavesOpaqueImagesWithoutAlpha) {
  const auto translucent = lossy_test::pattern(64, 48, true);
  auto webp = compression::webp::compress(translucent, 75.0f);
  ASSERT_TRUE(webp) << webp.error();
  const Decoded back = decode(*webp);
  ASSERT_EQ(back.width, 64);
  ASSERT_EQ(back.height, 48);
  EXPECT_TRUE(back.has_alpha);
  int worst_alpha = 0;
  // Only alpha is compared, at every fourth byte from index 3. The same index serves both buffers
  // because the translucent pattern also has four bytes per pixel.
  for (std::size_t i = 3; i < back.rgba.size(); i += 4) {
    worst_alpha = std::max(worst_alpha, std::abs(int(back.rgba[i]) - int(translucent.data[i])));
  }
  EXPECT_LE(worst_alpha, 1) << "alpha is compressed losslessly at libwebp's default alpha quality";

  const auto opaque = lossy_test::pattern(64, 48, false);
  auto plain = compression::webp::compress(opaque, 75.0f);
  ASSERT_TRUE(plain);
  const Decoded plain_back = decode(*plain);
  EXPECT_FALSE(plain_back.has_alpha);
  EXPECT_LT(lossy_test::mean_abs_diff(plain_back.rgba, image::to_rgba8(opaque)), 4.0);
}

TEST(WebpCompress, HandsFractionalQualityToLibwebpUnchanged) {
  const auto img = lossy_test::pattern(96, 64, false);
  auto a = compression::webp::compress(img, 45.0f);
  auto b = compression::webp::compress(img, 45.5f);
  ASSERT_TRUE(a && b);
  // If the quality were cut to a whole number, both calls would use 45 and give equal files.
  EXPECT_NE(*a, *b);
}

// Libwebp's own lossy route from an ARGB picture, for the bytes ours must match however it
// hands the pixels over.
Bytes through_argb(const image::DecodedImage& img, float q) {
  const Bytes rgba = image::to_rgba8(img);
  WebPConfig config;
  // Sets every option to libwebp's default and would overwrite earlier settings, so the quality is
  // assigned afterwards.
  WebPConfigInit(&config);
  config.quality = q;
  WebPPicture pic;
  WebPPictureInit(&pic);
  pic.use_argb = 1;
  pic.width = static_cast<int>(img.width);
  pic.height = static_cast<int>(img.height);
  // The import reads width, height and use_argb from the picture, so they must be set before it.
  // With use_argb on, the pixels stay ARGB and the conversion to YUV is left to the encoder.
  WebPPictureImportRGBA(&pic, rgba.data(), pic.width * 4);
  WebPMemoryWriter w;
  WebPMemoryWriterInit(&w);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &w;
  WebPEncode(&config, &pic);
  // The bytes are copied before the writer is cleared, since clearing frees its memory.
  Bytes out(w.mem, w.mem + w.size);
  WebPMemoryWriterClear(&w);
  WebPPictureFree(&pic);
  return out;
}

TEST(WebpCompress, SameBytesAsTheArgbRouteWithAndWithoutTransparency) {
  // The top left 24x16 pixels become fully transparent. By default libwebp may change colours
  // hidden under zero alpha, so this case shows whether both routes treat such an area alike.
  auto clear_corner = lossy_test::pattern(72, 40, true);
  for (std::uint32_t y = 0; y < 16; ++y) {
    for (std::uint32_t x = 0; x < 24; ++x) clear_corner.data[(y * 72 + x) * 4 + 3] = 0;
  }
  const auto rgb = lossy_test::pattern(72, 40, false);
  // The same pixels as the RGB case with an opaque alpha channel added, so a needless alpha plane
  // would show up as different bytes.
  const image::DecodedImage opaque_rgba{rgb.width, rgb.height, PixelLayout::Rgba8, image::to_rgba8(rgb)};
  const std::pair<const char*, image::DecodedImage> cases[] = {
      {"opaque rgba", opaque_rgba},
      {"opaque rgb", rgb},
      {"alpha", lossy_test::pattern(72, 40, true)},
      {"clear corner", clear_corner},
      {"grey", fixtures::gradient(33, 17, PixelLayout::Gray8)},
  };
  for (const auto& [name, img] : cases) {
    SCOPED_TRACE(name);
    auto ours = compression::webp::compress(img, 45.0f);
    ASSERT_TRUE(ours) << ours.error();
    EXPECT_EQ(*ours, through_argb(img, 45.0f));
  }
}

TEST(WebpCompress, GreySixteenBitGoesThroughRgba) {
  const auto grey = fixtures::gradient(40, 30, PixelLayout::Gray16);
  auto webp = compression::webp::compress(grey, 90.0f);
  ASSERT_TRUE(webp) << webp.error();
  const Decoded back = decode(*webp);
  ASSERT_EQ(back.width, 40);
  // The conversion to RGBA adds an alpha channel, but as it is opaque throughout it must not reach
  // the file.
  EXPECT_FALSE(back.has_alpha);
  EXPECT_LT(lossy_test::mean_abs_diff(back.rgba, image::to_rgba8(grey)), 6.0);
}

TEST(WebpCompress, OpensInDwebp) {
  if (!lossy_test::have_tool("dwebp")) GTEST_SKIP() << "dwebp not installed";
  fixtures::ScratchDir dir;
  auto webp = compression::webp::compress(lossy_test::pattern(30, 20, true), 59.4f);
  ASSERT_TRUE(webp);
  const std::string in = dir.write("out.webp", *webp);
  const std::string png = (dir.path() / "out.png").string();
  ASSERT_TRUE(lossy_test::run_quiet("dwebp '" + in + "' -o '" + png + "'"));
  // A PNG signature alone is 8 bytes, so anything longer shows that dwebp wrote more than that.
  EXPECT_GT(fixtures::read_file(png).size(), 8u);
}

}  // namespace
