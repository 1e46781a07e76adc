// HEIF/HEIC decoding on fixtures made by libheif's own encoder: layouts, the container's
// rotation, alpha, 10-bit samples, the grid wrapper, and hostile copies of each.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "decoder_checks.hpp"
#include "image/decoders/heif_canvas.hpp"
#include "image/probe.hpp"
#include "support/heic_fixtures.hpp"

namespace {

using fixtures::Bytes;
using fixtures::HeicOptions;
using image::PixelLayout;

Bytes make(const HeicOptions& o) {
  auto b = fixtures::heic(o);
  EXPECT_TRUE(b) << (b ? "" : b.error());
  return b ? *b : Bytes{};
}

// RGBA8 of the pixel at the centre of a quadrant (0 top left, 1 top right, 2 bottom left, 3 bottom right).
std::array<int, 4> centre_of(const image::DecodedImage& img, int q) {
  const auto rgba = image::to_rgba8(img);
  const std::uint32_t x = (q % 2) ? img.width * 3 / 4 : img.width / 4;
  const std::uint32_t y = (q / 2) ? img.height * 3 / 4 : img.height / 4;
  const std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(y) * img.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

::testing::AssertionResult near(std::array<int, 4> got, std::array<int, 4> want) {
  for (int c = 0; c < 4; ++c) {
    if (std::abs(got[c] - want[c]) > 24) {
      return ::testing::AssertionFailure() << "got " << got[0] << "," << got[1] << "," << got[2] << "," << got[3];
    }
  }
  return ::testing::AssertionSuccess();
}

constexpr std::array<int, 4> kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255},
    kWhite{255, 255, 255, 255};

class Heic : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixtures::can_make_heic()) GTEST_SKIP() << "this libheif has no HEVC encoder";
  }
};

TEST_F(Heic, DetectedByContentAndDecodedInTheSourceLayout) {
  struct Case {
    HeicOptions options;
    PixelLayout layout;
  } cases[] = {
      {{.width = 64, .height = 48}, PixelLayout::Rgb8},
      {{.width = 64, .height = 48, .alpha = true}, PixelLayout::Rgba8},
      {{.width = 64, .height = 48, .bit_depth = 10}, PixelLayout::Rgb16},
      {{.width = 64, .height = 48, .alpha = true, .bit_depth = 10}, PixelLayout::Rgba16},
  };
  for (const auto& c : cases) {
    const Bytes file = make(c.options);
    auto format = image::detect_format(file);
    ASSERT_TRUE(format);
    EXPECT_EQ(*format, image::SourceFormat::Heif);
    auto img = decoder_checks::decode_any(file);
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->layout, c.layout);
    EXPECT_EQ(img->width, 64u);
    EXPECT_EQ(img->height, 48u);
    const bool alpha = c.options.alpha;
    EXPECT_TRUE(near(centre_of(*img, 0), kRed));
    EXPECT_TRUE(near(centre_of(*img, 1), alpha ? std::array<int, 4>{0, 255, 0, 63} : kGreen));
    EXPECT_TRUE(near(centre_of(*img, 2), kBlue));
    EXPECT_TRUE(near(centre_of(*img, 3), alpha ? std::array<int, 4>{255, 255, 255, 63} : kWhite));
  }
}

TEST_F(Heic, TenBitSamplesFillTheSixteenBitRange) {
  auto img = decoder_checks::decode_any(make({.width = 32, .height = 32, .bit_depth = 10}));
  ASSERT_TRUE(img) << img.error();
  ASSERT_EQ(img->layout, PixelLayout::Rgb16);
  std::uint16_t top = 0;
  for (std::size_t i = 0; i < img->pixel_count() * 3; ++i) top = std::max(top, decoder_checks::sample_u16(*img, i));
  EXPECT_GT(top, 65000) << "10-bit white must read as 16-bit white, not 1023";
}

// The container's irot/imir are applied once: the quadrants land where a viewer shows them.
TEST_F(Heic, ContainerRotationAndMirroringAreApplied) {
  struct Case {
    int orientation;
    std::array<std::array<int, 4>, 4> quadrants;  // top left, top right, bottom left, bottom right
    bool swapped;
  } cases[] = {
      {1, {kRed, kGreen, kBlue, kWhite}, false},
      {2, {kGreen, kRed, kWhite, kBlue}, false},
      {3, {kWhite, kBlue, kGreen, kRed}, false},
      {6, {kBlue, kRed, kWhite, kGreen}, true},
      {8, {kGreen, kWhite, kRed, kBlue}, true},
  };
  for (const auto& c : cases) {
    // The Exif block's own orientation says otherwise; honouring it too would turn the photo twice.
    auto img = decoder_checks::decode_any(
        make({.width = 64, .height = 48, .orientation = c.orientation, .exif_orientation = c.orientation == 1 ? 6 : 3}));
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->width, c.swapped ? 48u : 64u) << "orientation " << c.orientation;
    EXPECT_EQ(img->height, c.swapped ? 64u : 48u) << "orientation " << c.orientation;
    for (int q = 0; q < 4; ++q) EXPECT_TRUE(near(centre_of(*img, q), c.quadrants[q])) << c.orientation << " q" << q;
  }
}

// libheif wraps a picture whose size the codec cannot code exactly in a one-tile grid, cropped
// by the grid's output size; the grid path must give the picture at that size.
TEST_F(Heic, GridImageIsDecodedWhole) {
  const Bytes file = make({.width = 101, .height = 67});
  const std::string s(file.begin(), file.end());
  ASSERT_NE(s.find("grid"), std::string::npos) << "the fixture was expected to be a grid item";
  auto img = decoder_checks::decode_any(file);
  ASSERT_TRUE(img) << img.error();
  EXPECT_EQ(img->width, 101u);
  EXPECT_EQ(img->height, 67u);
  EXPECT_TRUE(near(centre_of(*img, 3), kWhite));
}

// Display P3 code points in the container are converted to sRGB: a P3 colour comes out more
// saturated than the same numbers marked BT.709, which stay as decoded.
TEST_F(Heic, ContainerColourCodePointsAreConvertedToSrgb) {
  const std::array<std::uint8_t, 3> orange{200, 120, 60};
  auto srgb = decoder_checks::decode_any(make({.width = 32, .height = 32, .primaries = 1, .flat = orange}));
  auto p3 = decoder_checks::decode_any(make({.width = 32, .height = 32, .primaries = 12, .flat = orange}));
  ASSERT_TRUE(srgb && p3);
  const auto a = centre_of(*srgb, 0), b = centre_of(*p3, 0);
  EXPECT_TRUE(near(a, {200, 120, 60, 255})) << "BT.709 numbers are sRGB already";
  EXPECT_GT(b[0] - a[0], 6) << b[0] << " vs " << a[0];
  EXPECT_LT(b[2] - a[2], -6) << b[2] << " vs " << a[2];
}

TEST_F(Heic, ProbeReadsThePrimaryImageSize) {
  const Bytes file = make({.width = 101, .height = 67});
  auto info = image::probe(image::SourceFormat::Heif, file);
  ASSERT_TRUE(info);
  EXPECT_GE(std::uint64_t{info->width} * info->height, 101u * 67u);
}

TEST_F(Heic, TruncatedAndBitFlippedCopiesFailOrStayWhole) {
  std::mt19937 rng(27);
  for (const HeicOptions& o : {HeicOptions{.width = 64, .height = 48, .alpha = true},
                               HeicOptions{.width = 101, .height = 67}, HeicOptions{.width = 40, .height = 40, .bit_depth = 10}}) {
    const Bytes full = make(o);
    for (std::size_t n = 0; n < full.size(); n += std::max<std::size_t>(1, full.size() / 40)) {
      auto r = image::decoders::decode_heic(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n)));
      if (r) EXPECT_EQ(r->data.size(), r->pixel_count() * image::bytes_per_pixel(r->layout));
      else EXPECT_FALSE(r.error().empty());
    }
    for (int round = 0; round < 96; ++round) {
      Bytes b = full;
      for (int k = 0; k <= round % 3; ++k) {
        const std::size_t span = k % 2 == 0 ? std::min<std::size_t>(b.size(), 400) : b.size();
        b[rng() % span] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
      }
      auto r = image::decoders::decode_heic(b);
      if (r) EXPECT_EQ(r->data.size(), r->pixel_count() * image::bytes_per_pixel(r->layout)) << round;
      else EXPECT_FALSE(r.error().empty());
    }
  }
}

// A header that declares a picture beyond the allocation limit is refused before decoding.
TEST_F(Heic, OversizedDeclaredSizeIsRefused) {
  Bytes file = make({.width = 64, .height = 48});
  const std::string s(file.begin(), file.end());
  ASSERT_NE(s.find("ispe"), std::string::npos);
  for (auto at = s.find("ispe"); at != std::string::npos; at = s.find("ispe", at + 4)) {
    for (int i = 0; i < 8; ++i) file[at + 8 + i] = i % 4 == 2 ? 0x7F : 0;  // 32512 x 32512
  }
  auto r = image::decoders::decode_heic(file);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
}

// A fuzzer's find: a 32x22 grid whose one tile is an overlay declaring a 17180x25173 canvas, all
// in 539 bytes (libheif 1.15 filled 1.3 GB for it). Every canvas decoding would allocate is read
// from the item table and checked before libheif decodes anything.
TEST(HeicCanvas, DeclaredCanvasesAreCheckedBeforeDecoding) {
  const Bytes bomb = fixtures::read_file(decoder_checks::data("hostile/heic/overlay_canvas_bomb.heic"));
  ASSERT_EQ(bomb.size(), 539u);
  auto patched = [&](std::uint16_t grid_w, std::uint16_t grid_h, std::uint16_t overlay_w, std::uint16_t overlay_h) {
    Bytes b = bomb;
    // The grid's output size lies in the idat box, the overlay's in mdat.
    for (auto [at, v] : {std::pair{0x63, grid_w}, {0x65, grid_h}, {469, overlay_w}, {471, overlay_h}}) {
      b[at] = static_cast<std::uint8_t>(v >> 8);
      b[at + 1] = static_cast<std::uint8_t>(v);
    }
    return b;
  };
  struct Case {
    const char* what;
    Bytes file;
    const char* error;  // nullptr: anything sound
  } cases[] = {
      {"overlay tile", bomb, "image of 17180x25173 pixels exceeds the memory limit"},
      {"grid output", patched(40000, 40000, 40000, 40000), "image of 40000x40000 pixels exceeds the memory limit"},
      {"overlay tile far beyond its grid", patched(16, 16, 8000, 8000), "parts add up to 64000000 pixels"},
      {"both within the limit", patched(64, 64, 64, 64), nullptr},
      // Another find: a 3843x8192 grid of one 64x64 tile, decoded as 31 megapixels of fill.
      {"grid beyond its tiles", fixtures::read_file(decoder_checks::data("hostile/heic/grid_canvas_beyond_tiles.heic")),
       "the grid's tiles do not cover its canvas"},
      // The bomb again, its dimg reference in a box that claims more than its parent holds:
      // libheif 1.15 still follows it, so the item table refuses what it cannot read whole.
      {"reference box overrunning its parent", fixtures::read_file(decoder_checks::data("hostile/heic/iref_box_overruns_its_parent.heic")),
       "the HEIF item table is damaged"},
  };
  for (const auto& c : cases) {
    auto r = image::decoders::decode_heic(c.file);
    if (c.error) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.what << ": " << r.error();
    } else if (r) {
      EXPECT_EQ(r->data.size(), r->pixel_count() * image::bytes_per_pixel(r->layout)) << c.what;
    } else {
      EXPECT_FALSE(r.error().empty()) << c.what;
    }
  }
  // Admission sees the grid's canvas, not the 32x32 its ispe claims.
  auto info = image::probe(image::SourceFormat::Heif, patched(4000, 3000, 4000, 3000));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 4000u);
  EXPECT_EQ(info->height, 3000u);
}

// Real files read the same through our item table as through libheif, tiles and all.
TEST_F(Heic, DeclaredCanvasOfRealFilesMatchesTheirSize) {
  for (const HeicOptions& o : {HeicOptions{.width = 64, .height = 48, .alpha = true}, HeicOptions{.width = 101, .height = 67},
                               HeicOptions{.width = 40, .height = 40, .bit_depth = 10, .orientation = 6}}) {
    auto canvas = image::decoders::heif::declared_canvas(make(o));
    ASSERT_TRUE(canvas) << canvas.error();
    EXPECT_EQ(canvas->output.width, o.width);
    EXPECT_EQ(canvas->output.height, o.height);
    EXPECT_LE(canvas->part_pixels, 4 * std::max<std::uint64_t>(canvas->output.pixels(), 1u << 22));
  }
}

}  // namespace

TEST(HeicFormat, BrandsDecideBetweenHeifAvifAndOtherIsoMedia) {
  using namespace std::string_literals;
  auto detect = [](const std::string& s) {
    return image::detect_format({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
  };
  struct Case {
    std::string bytes;
    std::optional<image::SourceFormat> want;
  } cases[] = {
      {"\x00\x00\x00\x18" "ftypheic\x00\x00\x00\x00" "mif1heic"s, image::SourceFormat::Heif},
      {"\x00\x00\x00\x18" "ftypheix\x00\x00\x00\x00" "mif1heix"s, image::SourceFormat::Heif},
      {"\x00\x00\x00\x18" "ftyphevc\x00\x00\x00\x00" "msf1hevc"s, image::SourceFormat::Heif},
      {"\x00\x00\x00\x14" "ftypheim\x00\x00\x00\x00" "mif1"s, image::SourceFormat::Heif},
      {"\x00\x00\x00\x14" "ftypheis\x00\x00\x00\x00" "mif1"s, image::SourceFormat::Heif},
      {"\x00\x00\x00\x18" "ftypmif1\x00\x00\x00\x00" "mif1heic"s, image::SourceFormat::Heif},
      {"\x00\x00\x00\x14" "ftypmsf1\x00\x00\x00\x00" "msf1"s, image::SourceFormat::Heif},
      {"\x00\x00\x00\x1c" "ftypavif\x00\x00\x00\x00" "avifmif1miaf"s, image::SourceFormat::Avif},
      {"\x00\x00\x00\x1c" "ftypavis\x00\x00\x00\x00" "avismsf1miaf"s, image::SourceFormat::Avif},
      {"\x00\x00\x00\x18" "ftypmif1\x00\x00\x00\x00" "mif1avif"s, image::SourceFormat::Avif},
      {"\x00\x00\x00\x18" "ftypisom\x00\x00\x02\x00" "isommp41"s, std::nullopt},  // an MP4 video
      {"\x00\x00\x00\x18" "ftypcrx \x00\x00\x00\x01" "crx isom"s, std::nullopt},  // a camera raw file
      // Brands past the box's own size belong to the next box.
      {"\x00\x00\x00\x10" "ftypisom\x00\x00\x00\x00" "heic"s, std::nullopt},
  };
  for (const auto& c : cases) {
    auto f = detect(c.bytes);
    if (!c.want) {
      EXPECT_FALSE(f) << c.bytes.substr(4, 8);
    } else {
      ASSERT_TRUE(f) << c.bytes.substr(4, 8);
      EXPECT_EQ(*f, *c.want) << c.bytes.substr(4, 8);
    }
  }
}
