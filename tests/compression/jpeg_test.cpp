/*
 * Drives the JPEG encoder through its two entry points, one taking a decoded image and one taking
 * raw samples with a size and colour space. Refusals are matched on the error text, in full or by
 * its opening words where the rest comes from the library. Accepted output is checked by walking
 * its markers, by decoding it again in process and by running djpeg on it. Encoding is lossy, so
 * decoded pixels are held to tolerances rather than to equality. The tests share no state and can
 * run in any order.
 */
#include "compression/jpeg.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "image/decoders/decoders.hpp"
#include "image/format.hpp"
#include "lossy_support.hpp"

namespace {

using compression::jpeg::ColorSpace;
using image::PixelLayout;
using lossy_test::Bytes;

// A walk that meets no frame header leaves sof and the sizes at zero, so the comparisons in the
// tests fail rather than pass by accident.
struct Header {
  std::uint8_t sof = 0;  // marker byte of the frame header (C0 baseline, C2 progressive)
  int components = 0;
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> markers;  // every marker before the first scan
};

// Walks the marker segments up to the first scan.
Header parse_header(const Bytes& j) {
  Header h;
  // Skips the two-byte start-of-image marker, which carries no length field.
  std::size_t i = 2;
  while (i + 4 <= j.size() && j[i] == 0xFF) {
    const std::uint8_t m = j[i + 1];
    // The length is big-endian and counts its own two bytes but not the marker, hence the step of
    // 2 + len below: length bytes 00 10 mean 16, and the next marker is 18 bytes on.
    const std::size_t len = (j[i + 2] << 8) | j[i + 3];
    h.markers.push_back(m);
    // C4, C8 and CC lie inside the frame header range but are not frame headers; reading sizes
    // from a Huffman table (C4) would overwrite the real ones with noise.
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      h.sof = m;
      // Height is stored before width, after one precision byte at i + 4. A 33x17 image has 00 11
      // 00 21 here.
      h.height = (j[i + 5] << 8) | j[i + 6];
      h.width = (j[i + 7] << 8) | j[i + 8];
      h.components = j[i + 9];
    }
    // The scan marker is already in the list at this point. Entropy-coded data follows the scan
    // header, so stepping on by segment length would no longer land on a marker.
    if (m == 0xDA) break;
    i += 2 + len;
  }
  return h;
}

TEST(JpegCompress, RefusesSizesBeforeTouchingTheLibrary) {
  // Begins with the parenthesis that closes the "(60000x10" put in front of it in the table.
  const std::string pathological =
      "). Maximum dimension is 50000 pixels. This prevents pathological cases like extremely narrow or wide images.";
  struct Case {
    std::uint32_t w, h;
    std::string error;
  };
  // The table also fixes the order of the checks: 70000x0 is reported as zero, not as over the
  // limit, and 65535x1 passes the format's limit but fails the tighter 50000 one. The memory
  // figure is three bytes a pixel in decimal megabytes: 625,000,000 x 3 = 1875 MB.
  const Case cases[] = {
      {0, 5, "Image dimensions cannot be zero"},
      {5, 0, "Image dimensions cannot be zero"},
      {70'000, 0, "Image dimensions cannot be zero"},
      {65'536, 10, "Image dimensions exceed JPEG limit (65536x10), max is 65535"},
      {10, 65'536, "Image dimensions exceed JPEG limit (10x65536), max is 65535"},
      {60'000, 10, "Image dimension too large (60000x10" + pathological},
      {65'535, 1, "Image dimension too large (65535x1" + pathological},
      {25'000, 25'000,
       "Image too large (25000x25000 = 625000000 pixels). Maximum is 500000000 pixels. This image would use ~1875MB "
       "of RAM."},
  };
  for (const Case& c : cases) {
    // The buffer is empty in these cases, so getting the size message proves that sizes are judged
    // before the data.
    auto r = compression::jpeg::compress_image_data({}, c.w, c.h, ColorSpace::Rgb, 3, 75.0f);
    ASSERT_FALSE(r) << c.w << "x" << c.h;
    EXPECT_EQ(r.error(), c.error);
  }
  // Exactly 500,000,000 pixels passes the size checks (and here fails on the empty buffer instead).
  auto edge = compression::jpeg::compress_image_data({}, 20'000, 25'000, ColorSpace::Rgb, 3, 75.0f);
  ASSERT_FALSE(edge);
  EXPECT_EQ(edge.error().rfind("Failed to start JPEG compression: ", 0), 0u) << edge.error();
}

TEST(JpegCompress, RefusesQualityOutsideOneToHundred) {
  const auto img = lossy_test::pattern(8, 8, false);
  struct Case {
    float q;
    std::string shown;
  };
  const Case cases[] = {{0.5f, "0.5"}, {0.0f, "0"}, {-3.0f, "-3"}, {100.5f, "100.5"}, {1000.0f, "1000"}};
  for (const Case& c : cases) {
    auto r = compression::jpeg::compress(img, c.q);
    ASSERT_FALSE(r) << c.q;
    EXPECT_EQ(r.error(), "Quality must be between 1 and 100, got " + c.shown);
  }
  // NaN compares false against both bounds, so a check written as q < 1 || q > 100 would let it
  // through.
  EXPECT_FALSE(compression::jpeg::compress(img, std::numeric_limits<float>::quiet_NaN()));
  EXPECT_TRUE(compression::jpeg::compress(img, 1.0f));
  EXPECT_TRUE(compression::jpeg::compress(img, 100.0f));
}

// The integer quality is q truncated toward zero: an encode at q is the encode at that integer.
TEST(JpegCompress, TruncatesQualityToInteger) {
  const auto img = lossy_test::pattern(40, 24, false);
  struct Case {
    float q;
    int integer;
  };
  // 38.999996 and 35.999996 are what lossy_quality yields for levels 85 and 90; rounding would
  // turn them into 39 and 36.
  const Case cases[] = {{59.4f, 59}, {38.999996f, 38}, {35.999996f, 35}, {90.0f, 90}, {30.0f, 30}, {45.5f, 45}};
  for (const Case& c : cases) {
    auto got = compression::jpeg::compress(img, c.q);
    auto same = compression::jpeg::compress(img, static_cast<float>(c.integer));
    // One step up must give different bytes, otherwise the equality above would also hold for an
    // encoder that ignored quality.
    auto next = compression::jpeg::compress(img, static_cast<float>(c.integer + 1));
    ASSERT_TRUE(got && same && next);
    EXPECT_EQ(*got, *same) << c.q;
    EXPECT_NE(*got, *next) << c.q;
  }
}

TEST(JpegCompress, GreyLayoutsGiveOneComponentEverythingElseThree) {
  const std::pair<PixelLayout, int> cases[] = {
      {PixelLayout::Gray8, 1},      {PixelLayout::Gray16, 1},      {PixelLayout::GrayAlpha8, 3},
      {PixelLayout::GrayAlpha16, 3}, {PixelLayout::Rgb8, 3},       {PixelLayout::Rgba8, 3},
      {PixelLayout::Rgb16, 3},      {PixelLayout::Rgba16, 3},      {PixelLayout::RgbF32, 3},
      {PixelLayout::RgbaF32, 3},
  };
  for (auto [layout, components] : cases) {
    // Neither 33 nor 17 is a multiple of the 8-pixel block, so the header must hold the true size
    // and not the padded one.
    auto jpeg = compression::jpeg::compress(fixtures::gradient(33, 17, layout), 60.0f);
    ASSERT_TRUE(jpeg) << jpeg.error();
    ASSERT_GE(jpeg->size(), 4u);
    EXPECT_EQ((*jpeg)[0], 0xFF);
    EXPECT_EQ((*jpeg)[1], 0xD8);
    EXPECT_EQ((*jpeg)[jpeg->size() - 2], 0xFF);
    EXPECT_EQ((*jpeg)[jpeg->size() - 1], 0xD9);
    const Header h = parse_header(*jpeg);
    EXPECT_EQ(h.components, components) << static_cast<int>(layout);
    EXPECT_EQ(h.width, 33u);
    EXPECT_EQ(h.height, 17u);
    EXPECT_EQ(h.sof, 0xC2) << "mozjpeg's defaults are progressive";
    for (std::uint8_t m : h.markers) {
      // Only what the library writes by itself: JFIF, tables, frame, scan. No EXIF, ICC or comment.
      EXPECT_TRUE(m == 0xE0 || m == 0xDB || m == 0xC4 || m == 0xC2 || m == 0xDA) << std::hex << int(m);
    }
  }
}

// Our own decoder runs on the system libjpeg in the same process as mozjpeg.
TEST(JpegCompress, DecodesBackWithinTolerance) {
  const auto img = lossy_test::pattern(64, 48, false);
  auto jpeg = compression::jpeg::compress(img, 90.0f);
  ASSERT_TRUE(jpeg) << jpeg.error();
  auto back = image::decoders::decode_jpeg(*jpeg);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->width, 64u);
  EXPECT_EQ(back->height, 48u);
  // mean_abs_diff returns 1e9 for buffers of unequal length, so a wrong sample count fails here
  // too.
  EXPECT_LT(lossy_test::mean_abs_diff(image::to_rgb8(*back), img.data), 4.0);

  auto grey = compression::jpeg::compress(fixtures::gradient(20, 20, PixelLayout::Gray16), 90.0f);
  ASSERT_TRUE(grey);
  auto grey_back = image::decoders::decode_jpeg(*grey);
  ASSERT_TRUE(grey_back) << grey_back.error();
  EXPECT_EQ(grey_back->layout, PixelLayout::Gray8);
}

TEST(JpegCompress, OpensInDjpeg) {
  if (!lossy_test::have_tool("djpeg")) GTEST_SKIP() << "djpeg not installed";
  fixtures::ScratchDir dir;
  const auto img = lossy_test::pattern(50, 30, false);
  auto jpeg = compression::jpeg::compress(img, 75.0f);
  ASSERT_TRUE(jpeg);
  const std::string in = dir.write("out.jpg", *jpeg);
  const std::string ppm = (dir.path() / "out.ppm").string();
  ASSERT_TRUE(lossy_test::run_quiet("djpeg -pnm -outfile '" + ppm + "' '" + in + "'"));
  const Bytes decoded = fixtures::read_file(ppm);
  const std::string header = "P6\n50 30\n255\n";
  // Guards the iterator arithmetic below, which steps past the header.
  ASSERT_GT(decoded.size(), header.size());
  EXPECT_EQ(std::string(decoded.begin(), decoded.begin() + header.size()), header);
  // The bound is looser than the 4.0 used at quality 90 because this encode is at 75.
  EXPECT_LT(lossy_test::mean_abs_diff(Bytes(decoded.begin() + header.size(), decoded.end()), img.data), 6.0);
}

TEST(JpegCompressImageData, ReadsRowsOfTheGivenStride) {
  // 3 x 2 grey: one component, rows of three bytes, no padding; a dark row over a light one.
  const Bytes samples = {20, 40, 60, 200, 220, 240};
  auto jpeg = compression::jpeg::compress_image_data(samples, 3, 2, ColorSpace::Grayscale, 1, 90.0f);
  ASSERT_TRUE(jpeg) << jpeg.error();
  auto back = image::decoders::decode_jpeg(*jpeg);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->layout, PixelLayout::Gray8);
  ASSERT_EQ(back->data.size(), 6u);
  // The dark row sums to 120 against a bound of 300, and the light one to 660 against 450, which
  // leaves room for loss but not for swapped rows.
  EXPECT_LT(back->data[0] + back->data[1] + back->data[2], 3 * 100);
  EXPECT_GT(back->data[3] + back->data[4] + back->data[5], 3 * 150);

  // A buffer shorter than width x height x components is refused, not read past its end.
  auto short_buffer = compression::jpeg::compress_image_data(samples, 3, 2, ColorSpace::Rgb, 3, 90.0f);
  // Three components need 3 x 2 x 3 = 18 bytes and the buffer has 6.
  EXPECT_FALSE(short_buffer);
  // A component count the colour space does not allow is the library's refusal to start.
  const Bytes rgb(3 * 2 * 3, 100);
  auto mismatch = compression::jpeg::compress_image_data(rgb, 3, 2, ColorSpace::Grayscale, 3, 90.0f);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().rfind("Failed to start JPEG compression: ", 0), 0u) << mismatch.error();
}

}  // namespace

// JPEG has no alpha: what is transparent comes out white, never black and never the
// colour stored under it; half cover blends halfway to white.
TEST(JpegCompress, TransparencyIsFlattenedOntoWhite) {
  for (PixelLayout layout : {PixelLayout::Rgba8, PixelLayout::GrayAlpha8, PixelLayout::Rgba16}) {
    SCOPED_TRACE(static_cast<int>(layout));
    auto img = image::DecodedImage::allocate(32, 32, PixelLayout::Rgba8);
    ASSERT_TRUE(img);
    for (std::size_t i = 0; i < img->pixel_count(); ++i) {
      const bool left = i % 32 < 16;
      const bool top = i / 32 < 16;
      // Left half: dark red hidden under full transparency; right: black, opaque at the top,
      // half covered at the bottom.
      std::uint8_t* p = &img->data[i * 4];
      p[0] = left ? 200 : 0;
      p[1] = p[2] = 0;
      // Black at alpha 128 over white gives 255 - 128 = 127, the value expected below.
      p[3] = left ? 0 : top ? 255 : 128;
    }
    image::DecodedImage source = *img;
    if (layout != PixelLayout::Rgba8) {
      source = *image::DecodedImage::allocate(32, 32, layout);
      const std::size_t ch = image::channels(layout), bps = image::bytes_per_sample(layout);
      for (std::size_t i = 0; i < img->pixel_count(); ++i) {
        const std::uint8_t* p = &img->data[i * 4];
        const std::uint8_t values[4] = {p[0], p[1], p[2], p[3]};
        for (std::size_t c = 0; c < ch; ++c) {
          // The last channel takes alpha whatever the layout. With two channels, grey takes the
          // red value, so 200 lies hidden under the transparent half.
          const std::uint8_t v = c + 1 == ch ? values[3] : values[c];
          if (bps == 1) source.data[i * ch + c] = v;
          else {
            // Multiplying by 257 maps 0..255 exactly onto 0..65535, so 255 stays fully opaque and
            // 128 becomes 32896.
            const std::uint16_t w = static_cast<std::uint16_t>(v * 257);
            std::memcpy(&source.data[(i * ch + c) * 2], &w, 2);
          }
        }
      }
    }
    auto jpeg = compression::jpeg::compress(source, 90.0f);
    ASSERT_TRUE(jpeg) << jpeg.error();
    auto back = image::decoders::decode(image::SourceFormat::Jpeg, *jpeg);
    ASSERT_TRUE(back) << back.error();
    const auto rgb = image::to_rgb8(*back);
    auto at = [&](int x, int y, int c) { return static_cast<int>(rgb[(static_cast<std::size_t>(y) * 32 + x) * 3 + c]); };
    for (int c = 0; c < 3; ++c) {
      // The probes sit well inside their regions. The edges at 16 fall on block boundaries, so
      // loss at an edge does not disturb these values.
      EXPECT_GE(at(4, 8, c), 245) << "transparent reads as white, channel " << c;
      EXPECT_LE(at(28, 4, c), 12) << "opaque black stays black";
      EXPECT_NEAR(at(28, 28, c), 127, 10) << "half cover is half way to white";
    }
  }
}
