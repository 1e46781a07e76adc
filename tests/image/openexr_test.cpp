// OpenEXR files written by the OpenEXR library decode to their float samples: every
// compression, scan lines and tiles, half, float and uint channels, luminance with and
// without subsampled chroma, and data windows away from the origin.
#include <gtest/gtest.h>
#include <OpenEXR/ImfArray.h>
#include <OpenEXR/ImfRgbaFile.h>

#include "decoder_checks.hpp"
#include "exr_writer.hpp"

namespace {

using image::PixelLayout;
using namespace decoder_checks;

struct Case {
  // Becomes the suffix of the test's name, so it must be unique and made of letters, digits and
  // underscores, as GoogleTest requires.
  const char* name;
  exr_writer::Recipe recipe;
  PixelLayout layout;
};

exr_writer::Recipe rgba(Imf::Compression c, Imf::PixelType t = Imf::HALF, bool tiled = false) {
  exr_writer::Recipe s;
  s.width = 19;  // odd sizes leave partial blocks and tiles
  s.height = 37;
  // Listed in alphabetical order, the order in which OpenEXR stores channels. A channel's position
  // in this list also selects its sample pattern in exr_writer::value, so reordering changes the
  // expected values.
  s.channels = {{"A", t}, {"B", t}, {"G", t}, {"R", t}};
  s.compression = c;
  s.tiled = tiled;
  return s;
}

std::vector<Case> cases() {
  std::vector<Case> out;
  const std::pair<const char*, Imf::Compression> compressions[] = {
      {"none", Imf::NO_COMPRESSION}, {"rle", Imf::RLE_COMPRESSION},     {"zips", Imf::ZIPS_COMPRESSION},
      {"zip", Imf::ZIP_COMPRESSION}, {"piz", Imf::PIZ_COMPRESSION},     {"pxr24", Imf::PXR24_COMPRESSION},
      {"b44", Imf::B44_COMPRESSION}, {"b44a", Imf::B44A_COMPRESSION}};
  // These all use HALF samples, which PXR24 keeps exactly; it drops bits from FLOAT alone. That is
  // why only the two B44 variants go through the reference reader.
  for (const auto& [name, c] : compressions) out.push_back({name, rgba(c), PixelLayout::RgbaF32});
  out.push_back({"float_zip", rgba(Imf::ZIP_COMPRESSION, Imf::FLOAT), PixelLayout::RgbaF32});
  out.push_back({"uint_none", rgba(Imf::NO_COMPRESSION, Imf::UINT), PixelLayout::RgbaF32});
  out.push_back({"tiled_zip", rgba(Imf::ZIP_COMPRESSION, Imf::HALF, true), PixelLayout::RgbaF32});
  out.push_back({"tiled_piz_float", rgba(Imf::PIZ_COMPRESSION, Imf::FLOAT, true), PixelLayout::RgbaF32});
  {
    auto s = rgba(Imf::ZIP_COMPRESSION);
    s.channels = {{"B"}, {"G"}, {"R"}};
    out.push_back({"rgb", s, PixelLayout::RgbF32});
    // The recipe is changed step by step and copied at each push_back, so the tiled case below
    // inherits this window as well as the RGB channels.
    s.x0 = -5;
    s.y0 = 7;
    out.push_back({"offset_window", s, PixelLayout::RgbF32});
    s.tiled = true;
    out.push_back({"offset_window_tiled", s, PixelLayout::RgbF32});
  }
  {
    auto s = rgba(Imf::RLE_COMPRESSION);
    s.channels = {{"Y"}};
    out.push_back({"luminance", s, PixelLayout::RgbF32});
    // Alpha comes from A and all three colours from Y, hence the RGBA layout; the FLOAT depth
    // channel must not disturb the reading of its HALF neighbours.
    s.channels = {{"A"}, {"Y"}, {"Z", Imf::FLOAT}};  // an unrelated channel is skipped
    out.push_back({"luminance_alpha_depth", s, PixelLayout::RgbaF32});
  }
  return out;
}

// The value the decoder should give output channel `c` at raster position (x, y).
float expected(const Case& k, std::size_t out_c, int x, int y) {
  const auto& chans = k.recipe.channels;
  const char* names = "RGBA";
  auto find = [&](const std::string& n) -> int {
    for (std::size_t i = 0; i < chans.size(); ++i) if (chans[i].name == n) return static_cast<int>(i);
    return -1;
  };
  int idx = find(std::string(1, names[out_c]));
  // Luminance stands in for a missing colour but never for missing alpha. The layouts without
  // alpha have three channels, so the test does not ask for index 3 there.
  if (idx < 0 && out_c < 3) idx = find("Y");
  if (idx < 0) return 0.0f;
  // Samples are a function of absolute window coordinates, so the raster position is shifted by
  // the window's origin: raster (0, 0) of the offset window is (-5, 7).
  const float v = exr_writer::value(static_cast<std::size_t>(idx), k.recipe.x0 + x, k.recipe.y0 + y);
  // UINT channels hold whole numbers, so the pattern is scaled by 32 and truncated: 1.52 becomes
  // 48.64 and then 48.
  return chans[static_cast<std::size_t>(idx)].type == Imf::UINT ? static_cast<float>(static_cast<std::uint32_t>(v * 32)) : v;
}

class OpenExrDecode : public ::testing::TestWithParam<Case> {};

TEST_P(OpenExrDecode, GivesTheWrittenSamples) {
  const Case& k = GetParam();
  const auto bytes = exr_writer::write(k.recipe);
  auto img = decode_any(bytes);
  ASSERT_TRUE(img) << img.error();
  ASSERT_EQ(img->layout, k.layout);
  ASSERT_EQ(img->width, static_cast<std::uint32_t>(k.recipe.width));
  ASSERT_EQ(img->height, static_cast<std::uint32_t>(k.recipe.height));
  const std::size_t ch = image::channels(k.layout);
  // Lossy compressions are compared with what the library's own reader makes of the file.
  const bool lossy = k.recipe.compression == Imf::B44_COMPRESSION || k.recipe.compression == Imf::B44A_COMPRESSION;
  // Stays empty for the other compressions, whose expected samples are computed directly.
  Imf::Array2D<Imf::Rgba> ref;
  if (lossy) {
    exr_writer::MemoryIStream in(bytes);
    Imf::RgbaInputFile file(in);
    ref.resizeErase(k.recipe.height, k.recipe.width);
    // The library addresses pixel (x, y) as base + x + y * width in window coordinates.
    // Subtracting the origin makes the window's first pixel land on ref[0][0]; with an origin of
    // (-5, 7) and width 19 the base moves by +5 - 133.
    file.setFrameBuffer(&ref[0][0] - k.recipe.x0 - k.recipe.y0 * static_cast<long>(k.recipe.width), 1, k.recipe.width);
    file.readPixels(k.recipe.y0, k.recipe.y0 + k.recipe.height - 1);
  }
  for (int y = 0; y < k.recipe.height; ++y) {
    for (int x = 0; x < k.recipe.width; ++x) {
      for (std::size_t c = 0; c < ch; ++c) {
        const float got = sample_f32(*img, (static_cast<std::size_t>(y) * img->width + x) * ch + c);
        const half* px = lossy ? &ref[y][x].r : nullptr;
        // Indexing from `r` relies on Imf::Rgba holding r, g, b, a as consecutive halves, the same
        // order as the decoder's output channels.
        const float want = lossy ? static_cast<float>(px[c]) : expected(k, c, x, y);
        // Exact comparison is right because every half has an exact float value. ASSERT stops at
        // the first wrong sample, which keeps a broken decoder from printing thousands of lines.
        ASSERT_EQ(got, want) << "at " << x << "," << y << " channel " << c;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Written, OpenExrDecode, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OpenExr, SubsampledChromaIsWidenedAndConverted) {
  exr_writer::Recipe s;
  s.width = 8;
  s.height = 6;
  s.compression = Imf::NO_COMPRESSION;
  // The 2 is the subsampling step in both directions, so each chroma channel stores 4 x 3 samples
  // for the 8 x 6 image. Width and height must stay multiples of it. The positions 0, 1, 2 are the
  // channel indices used below.
  s.channels = {{"BY", Imf::HALF, 2}, {"RY", Imf::HALF, 2}, {"Y"}};
  auto img = decode_any(exr_writer::write(s));
  ASSERT_TRUE(img) << img.error();
  ASSERT_EQ(img->layout, PixelLayout::RgbF32);
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) {
      const float lum = exr_writer::value(2, x, y);
      // Integer division followed by multiplication finds the stored chroma sample of each 2 x 2
      // block: pixel (5, 3) takes the one at (4, 2).
      const float by = exr_writer::value(0, x / 2 * 2, y / 2 * 2), ry = exr_writer::value(1, x / 2 * 2, y / 2 * 2);
      // RY is stored as (R - Y) / Y and BY likewise, so luminance 0.5 with RY 0.2 gives red 0.6.
      // Green is then what remains of the luminance after the weighted red and blue shares.
      const float r = (ry + 1) * lum, b = (by + 1) * lum;
      const float g = (lum - 0.2126f * r - 0.0722f * b) / 0.7152f;
      const std::size_t at = (static_cast<std::size_t>(y) * 8 + x) * 3;
      EXPECT_NEAR(sample_f32(*img, at), r, 1e-4f);
      EXPECT_NEAR(sample_f32(*img, at + 1), g, 1e-4f);
      EXPECT_NEAR(sample_f32(*img, at + 2), b, 1e-4f);
    }
  }
}

// The core library of this OpenEXR version cannot read DWA data; such files are refused
// with its text rather than read wrongly.
TEST(OpenExr, DwaCompressionIsRefused) {
  for (auto c : {Imf::DWAA_COMPRESSION, Imf::DWAB_COMPRESSION}) {
    exr_writer::Recipe s;
    s.width = s.height = 64;  // large enough that the writer keeps the compressed form
    s.channels = {{"B"}, {"G"}, {"R"}};
    s.compression = c;
    auto img = decode_any(exr_writer::write(s));
    ASSERT_FALSE(img);
    // Only the compression's name is looked for, so the check tells this refusal from some other
    // failure without depending on the full wording.
    EXPECT_NE(img.error().find("DWA"), std::string::npos) << img.error();
  }
}

TEST(OpenExr, FilesWithoutColourChannelsAreRefused) {
  exr_writer::Recipe s;
  // A lone depth channel makes a valid file that has nothing to show as colour; the text check
  // makes sure it is refused for that reason.
  s.channels = {{"Z", Imf::FLOAT}};
  auto img = decode_any(exr_writer::write(s));
  ASSERT_FALSE(img);
  EXPECT_NE(img.error().find("no R, G, B or Y channel"), std::string::npos);
}

// The sample from the corpus stores luminance with subsampled chroma; the OpenEXR
// library's own RGBA reader (which filters the chroma) is the reference.
TEST(OpenExr, CorpusSampleMatchesTheLibrarysReader) {
  const auto path = std::filesystem::path(PIXMINT_CORPUS) / "extra-formats/vips_sample.exr";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "corpus absent";
  auto img = decode_any(fixtures::read_file(path));
  ASSERT_TRUE(img) << img.error();
  ASSERT_EQ(img->layout, PixelLayout::RgbF32);
  ASSERT_EQ(img->width, 610u);
  ASSERT_EQ(img->height, 406u);
  Imf::RgbaInputFile ref(path.c_str());
  const auto dw = ref.dataWindow();
  Imf::Array2D<Imf::Rgba> px(img->height, img->width);
  // The same origin shift as in the written-sample test, here with the window read from the file.
  ref.setFrameBuffer(&px[0][0] - dw.min.x - dw.min.y * static_cast<long>(img->width), 1, img->width);
  ref.readPixels(dw.min.y, dw.max.y);
  // Sums absolute differences over 610 * 406 * 3 = 742980 samples; a mean below 0.01 therefore
  // means a total below about 7430. Single pixels at colour edges may differ by more.
  double total = 0;
  for (std::uint32_t y = 0; y < img->height; ++y) {
    for (std::uint32_t x = 0; x < img->width; ++x) {
      const std::size_t at = (static_cast<std::size_t>(y) * img->width + x) * 3;
      total += std::abs(sample_f32(*img, at) - px[y][x].r) + std::abs(sample_f32(*img, at + 1) - px[y][x].g) +
               std::abs(sample_f32(*img, at + 2) - px[y][x].b);
    }
  }
  // Nearest-sample chroma against filtered chroma: close on average.
  EXPECT_LT(total / (img->pixel_count() * 3.0), 0.01);
}

}  // namespace
