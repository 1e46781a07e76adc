// The comparison's source side: the file itself where the web view shows its colours as our
// decoders do, our own decode as a PNG where it does not.
#include <gtest/gtest.h>

#include <filesystem>

#include "compression/output_format.hpp"
#include "image/decoders/decoders.hpp"
#include "pipeline/icon.hpp"
#include "support/fixtures.hpp"

using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes profile(const char* path) { return std::filesystem::exists(path) ? fixtures::read_file(path) : Bytes{}; }

Bytes with_jpeg_icc(Bytes jpeg, const Bytes& icc) {
  // One APP2 piece right after SOI (the profiles used here fit in one).
  Bytes app2{0xff, 0xe2, 0, 0};
  const char tag[12] = "ICC_PROFILE";
  app2.insert(app2.end(), tag, tag + 12);
  app2.push_back(1);
  app2.push_back(1);
  app2.insert(app2.end(), icc.begin(), icc.end());
  const std::size_t len = app2.size() - 2;
  app2[2] = static_cast<std::uint8_t>(len >> 8);
  app2[3] = static_cast<std::uint8_t>(len & 0xff);
  jpeg.insert(jpeg.begin() + 2, app2.begin(), app2.end());
  return jpeg;
}

}  // namespace

TEST(SourcePicture, OnlyWhereTheWebViewWouldShowOtherColours) {
  const Bytes adobe = profile("/usr/share/color/icc/colord/AdobeRGB1998.icc");
  const Bytes srgb = profile("/usr/share/color/icc/sRGB.icc");
  ASSERT_FALSE(adobe.empty());
  ASSERT_FALSE(srgb.empty());
  const auto img = fixtures::gradient(20, 12, image::PixelLayout::Rgb8);
  auto webp = compression::encode(compression::OutputFormat::WebP, img, 0);
  ASSERT_TRUE(webp) << webp.error();
  auto tiff_src = fixtures::read_file(std::string(PIXMINT_CORPUS) + "/extra-formats/vips_sample_16bit.tif");

  struct Case {
    const char* name;
    Bytes file;
    bool own_picture;
  } cases[] = {
      {"JPEG without profile", fixtures::jpeg(20, 12, 3), false},
      {"JPEG with Adobe RGB (the web view converts it)", with_jpeg_icc(fixtures::jpeg(20, 12, 3), adobe), false},
      {"PNG", fixtures::png(20, 12, 2, 8), false},
      {"CMYK JPEG", fixtures::cmyk_jpeg(16, 8, {200, 200, 200, 200}), true},
      {"WebP without profile", *webp, false},
      {"WebP with sRGB", fixtures::with_webp_icc(*webp, srgb, 20, 12), false},
      {"WebP with Adobe RGB", fixtures::with_webp_icc(*webp, adobe, 20, 12), true},
      {"TIFF (not shown by the web view)", tiff_src, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.file.empty()) continue;  // corpus absent
    auto picture = pipeline::make_source_picture(c.file);
    ASSERT_TRUE(picture) << picture.error();
    ASSERT_EQ(picture->has_value(), c.own_picture);
    if (!c.own_picture) continue;
    // The PNG holds exactly what the compression starts from.
    auto shown = image::decoders::decode_png(**picture);
    auto decoded = image::decoders::decode(*image::detect_format(c.file), c.file);
    ASSERT_TRUE(shown && decoded);
    EXPECT_EQ(shown->layout, decoded->layout);
    EXPECT_EQ(shown->data, decoded->data);
  }
  EXPECT_FALSE(pipeline::make_source_picture(Bytes{1, 2, 3}));
}
