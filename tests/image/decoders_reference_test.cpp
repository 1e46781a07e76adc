// Files written by other tools decode to the pixels other decoders read from them, in the
// layout that fits the source.
#include <gtest/gtest.h>

#include "decoder_checks.hpp"

namespace {

using image::PixelLayout;
using namespace decoder_checks;

// One fixture: its path below decoders/, the layout it must decode to, and how far its pixels may
// differ from the reference.
struct Case {
  const char* file;
  PixelLayout layout;
  int tolerance;  // in 8-bit steps
};

// The reference decoders round block and lossy formats a little differently.
const Case kCases[] = {
    {"bmp/rgba32_v5.bmp", PixelLayout::Rgba8, 0},
    {"bmp/rgb24_v3.bmp", PixelLayout::Rgb8, 0},
    {"bmp/pal8_v3.bmp", PixelLayout::Rgb8, 0},
    {"bmp/grey_as_rgb24.bmp", PixelLayout::Rgb8, 0},
    {"bmp/rle8.bmp", PixelLayout::Rgb8, 0},
    {"bmp/rle4.bmp", PixelLayout::Rgb8, 0},
    {"bmp/pal4_v3.bmp", PixelLayout::Rgb8, 0},
    {"bmp/mono1.bmp", PixelLayout::Gray8, 0},
    {"bmp/os2_core.bmp", PixelLayout::Rgb8, 0},
    {"bmp/rgb565.bmp", PixelLayout::Rgb8, 1},
    {"bmp/rgb555.bmp", PixelLayout::Rgb8, 1},
    {"bmp/argb4444.bmp", PixelLayout::Rgba8, 15},  // ImageMagick widens 4-bit fields by shifting
    {"ico/rgba32.ico", PixelLayout::Rgba8, 0},
    {"ico/pal4_mask.ico", PixelLayout::Rgba8, 0},
    {"ico/png256.ico", PixelLayout::Rgba8, 0},
    {"dds/rgba_dxt1.dds", PixelLayout::Rgba8, 2},
    {"dds/rgba_dxt3.dds", PixelLayout::Rgba8, 2},
    {"dds/rgba_dxt5.dds", PixelLayout::Rgba8, 2},
    {"dds/rgba_dxt5_mipmaps.dds", PixelLayout::Rgba8, 2},
    {"dds/rgba_none.dds", PixelLayout::Rgba8, 0},
    {"dds/rgb_none.dds", PixelLayout::Rgb8, 0},
    {"pnm/p1.pbm", PixelLayout::Gray8, 0},
    {"pnm/p2.pgm", PixelLayout::Gray8, 0},
    {"pnm/p3.ppm", PixelLayout::Rgb8, 0},
    {"pnm/p4.pbm", PixelLayout::Gray8, 0},
    {"pnm/p5.pgm", PixelLayout::Gray8, 0},
    {"pnm/p6.ppm", PixelLayout::Rgb8, 0},
    {"pnm/p6_16bit.ppm", PixelLayout::Rgb16, 0},
    {"pnm/p7_rgba.pam", PixelLayout::Rgba8, 0},
    {"pnm/p7_rgb16.pam", PixelLayout::Rgb16, 0},
    {"webp/lossy.webp", PixelLayout::Rgb8, 0},
    {"webp/lossless_alpha.webp", PixelLayout::Rgba8, 0},
    {"webp/lossy_alpha.webp", PixelLayout::Rgba8, 0},
    {"webp/animated.webp", PixelLayout::Rgba8, 0},
    {"tiff/rgb8_none.tif", PixelLayout::Rgb8, 0},
    {"tiff/rgba8_lzw.tif", PixelLayout::Rgba8, 0},
    {"tiff/rgb16_zip.tif", PixelLayout::Rgb16, 0},
    {"tiff/grey8.tif", PixelLayout::Gray8, 0},
    {"tiff/grey16.tif", PixelLayout::Gray16, 0},
    {"tiff/mono_g4.tif", PixelLayout::Gray8, 0},
    {"tiff/palette.tif", PixelLayout::Rgb8, 0},
    {"tiff/rgb8_tiled.tif", PixelLayout::Rgb8, 0},
    {"tiff/rgba8_planar.tif", PixelLayout::Rgba8, 0},
    {"tiff/rgb_float.tif", PixelLayout::RgbF32, 1},
    {"tiff/ycbcr_jpeg.tif", PixelLayout::Rgb8, 3},
    {"tiff/cmyk8.tif", PixelLayout::Rgb8, 1},
    {"hdr/rle.hdr", PixelLayout::RgbF32, 2},
    {"hdr/flat_narrow.hdr", PixelLayout::RgbF32, 2},
};

// Empty on purpose; it only carries the parameter to the test.
class ReferenceDecode : public ::testing::TestWithParam<Case> {};

// Decodes the fixture through format detection and its reference straight through the PNG decoder,
// then compares both on the 16-bit RGBA scale.
TEST_P(ReferenceDecode, MatchesOtherDecoders) {
  const Case& c = GetParam();
  const auto bytes = fixtures::read_file(data(std::string("decoders/") + c.file));
  // The reference keeps the full file name and adds .png, so bmp/rle8.bmp is checked against
  // reference/bmp/rle8.bmp.png.
  const auto ref_bytes = fixtures::read_file(data(std::string("reference/") + c.file + ".png"));
  auto img = decode_any(bytes);
  ASSERT_TRUE(img) << img.error();
  auto ref = image::decoders::decode_png(ref_bytes);
  ASSERT_TRUE(ref) << ref.error();
  EXPECT_EQ(img->layout, c.layout);
  // Sizes must match before pixels are compared, because max_difference pairs samples by index and
  // stops at the shorter raster.
  ASSERT_EQ(img->width, ref->width);
  ASSERT_EQ(img->height, ref->height);
  // Rows are packed without padding. This also catches a raster that is too short or too long.
  EXPECT_EQ(img->data.size(), img->pixel_count() * image::bytes_per_pixel(img->layout));
  // Sources without alpha compare as opaque on both sides.
  if (!image::has_alpha(c.layout)) {
    // Converted while ref still has its old layout; data and layout are then replaced together.
    // The reference drops to 8 bits here, so a 16-bit fixture with tolerance 0 passes only if its
    // samples are multiples of 257.
    auto rgb = image::to_rgb8(*ref);
    ref->data = std::move(rgb);
    ref->layout = PixelLayout::Rgb8;
  }
  // One 8-bit step is 257 on the 16-bit scale, so a tolerance of 15 allows 3855. Full scale in a
  // 4-bit field is 255 when stretched but 240 when only shifted, which is that gap of 15.
  EXPECT_LE(max_difference(*img, *ref), c.tolerance * 257);
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique.
// The path bmp/rle8.bmp becomes bmp_rle8_bmp, so two paths that differ only in punctuation would
// clash.
INSTANTIATE_TEST_SUITE_P(Fixtures, ReferenceDecode, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name = info.param.file;
  for (char& ch : name) if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});

}  // namespace
