// A long edge through the pipeline: the output's size in every output format, reckoned after
// orientation and from the whole image (a JPEG is decoded at a reduced scale first), never
// enlarged; a resized output is what was asked for even where the source is smaller.
#include <gtest/gtest.h>

#include "image/decoders/decoders.hpp"
#include "image/format.hpp"
#include "pipeline/image_processor.hpp"
#include "pipeline/schedule.hpp"
#include "support/fixtures.hpp"
#include "support/gif_fixtures.hpp"

namespace {

using fixtures::Bytes;

// The JPEG with an EXIF block saying how it is to be shown.
Bytes with_orientation(Bytes jpeg, std::uint8_t orientation) {
  const Bytes exif = {0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0,  // APP1, length 34
                      'I', 'I', 42, 0, 8, 0, 0, 0,                    // TIFF header, IFD at 8
                      1, 0,                                           // one entry
                      0x12, 0x01, 3, 0, 1, 0, 0, 0, orientation, 0, 0, 0,
                      0, 0, 0, 0};  // no next IFD
  jpeg.insert(jpeg.begin() + 2, exif.begin(), exif.end());
  return jpeg;
}

struct Dimensions {
  std::uint32_t width, height;
  bool operator==(const Dimensions&) const = default;
};

Dimensions dimensions(const std::vector<std::uint8_t>& bytes) {
  auto format = image::detect_format(bytes);
  if (!format) return {0, 0};
  auto img = image::decoders::decode(*format, bytes);
  return img ? Dimensions{img->width, img->height} : Dimensions{0, 0};
}

TEST(LongEdge, OutputSizes) {
  fixtures::ScratchDir dir;
  struct Case {
    const char* name;
    Bytes source;
    std::optional<std::string> format;
    std::uint32_t edge;
    Dimensions from;  // upright
    Dimensions want;
  };
  const Case cases[] = {
      {"landscape.png", fixtures::png(300, 200, 6, 8), std::nullopt, 120, {300, 200}, {120, 80}},
      {"portrait.png", fixtures::png(200, 300, 2, 16), std::nullopt, 120, {200, 300}, {80, 120}},
      {"grey.png", fixtures::png(301, 100, 0, 8), std::string("webp"), 100, {301, 100}, {100, 33}},
      {"palette.png", fixtures::png(64, 640, 3, 8, true), std::string("avif"), 64, {64, 640}, {6, 64}},
      {"photo.jpg", fixtures::jpeg(400, 300, 3), std::nullopt, 100, {400, 300}, {100, 75}},
      // 1/8 of 4000 is 500, which does not exceed 500: decoded at 1/4, then filtered.
      {"big.jpg", fixtures::jpeg(4000, 3000, 3), std::nullopt, 500, {4000, 3000}, {500, 375}},
      {"exact.jpg", fixtures::jpeg(4000, 2999, 1), std::string("png"), 499, {4000, 2999}, {499, 374}},
      // Turned upright first: the stored 400 x 200 is shown 200 x 400.
      {"turned.jpg", with_orientation(fixtures::jpeg(400, 200, 3), 6), std::string("jpg"), 100, {200, 400}, {50, 100}},
      {"small.png", fixtures::png(90, 60, 6, 8), std::nullopt, 1920, {90, 60}, {90, 60}},
      {"edge.png", fixtures::png(120, 80, 2, 8), std::string("jpeg"), 120, {120, 80}, {120, 80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write(c.name, c.source);
    auto r = pipeline::process(path, 75, c.format, {.long_edge = c.edge});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(dimensions(r->compressed_bytes), c.want);
    EXPECT_EQ(r->compressed_size, r->compressed_bytes.size());
    // The result says both sizes, for a caller that shows what became of the picture.
    EXPECT_EQ(r->dimensions, (CompressionResult::Dimensions{c.from.width, c.from.height, c.want.width, c.want.height}));
  }
}

// An image no longer than the edge is untouched: the same bytes as without the option.
TEST(LongEdge, NeverEnlargedAndOtherwiseUnchanged) {
  fixtures::ScratchDir dir;
  for (const auto& [name, bytes] : {std::pair{"a.png", fixtures::png(90, 60, 6, 8)},
                                    std::pair{"b.jpg", fixtures::jpeg(64, 48, 3)}}) {
    SCOPED_TRACE(name);
    const std::string path = dir.write(name, bytes);
    auto plain = pipeline::process(path, 75, std::nullopt);
    auto edged = pipeline::process(path, 75, std::nullopt, {.long_edge = 90});
    ASSERT_TRUE(plain && edged);
    EXPECT_EQ(plain->compressed_bytes, edged->compressed_bytes);
    EXPECT_EQ(plain->message, edged->message);
    EXPECT_FALSE(plain->dimensions);
  }
}

// A 1-bit PNG is already tiny: its resized re-encoding may be larger, and is still the answer,
// since the source's bytes are another size.
TEST(LongEdge, ResizedOutputIsNeverTheSourceKept) {
  fixtures::ScratchDir dir;
  const std::string path = dir.write("flat.png", fixtures::png(2000, 1000, 0, 1));
  auto r = pipeline::process(path, 10, std::nullopt, {.long_edge = 1999});
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->kept_source);
  EXPECT_EQ(dimensions(r->compressed_bytes), (Dimensions{1999, 1000}));
}

// Admission counts the output's raster, not the source's, where the output is smaller.
TEST(LongEdge, EstimateFollowsTheOutput) {
  fixtures::ScratchDir dir;
  const std::string jpg = dir.write("big.jpg", fixtures::jpeg(4000, 3000, 3));
  const std::string png = dir.write("big.png", fixtures::png(3000, 2000, 6, 8));
  for (const std::string& path : {jpg, png}) {
    SCOPED_TRACE(path);
    const auto full = pipeline::estimate_working_set(path, 75, std::nullopt);
    const auto small = pipeline::estimate_working_set(path, 75, std::nullopt, {.long_edge = 1000});
    const auto larger_edge = pipeline::estimate_working_set(path, 75, std::nullopt, {.long_edge = 20000});
    EXPECT_LT(small, full / 2);
    EXPECT_EQ(larger_edge, full);
  }
}

// An animation halved: the screen, every rectangle by the same rule (frames that met still
// meet), delays, disposals and transparency kept, the picture still there.
TEST(LongEdge, AnimatedGifFramesAndRectangles) {
  using gif_fixtures::FrameSpec;
  gif_fixtures::GifSpec anim;
  anim.width = 200;
  anim.height = 100;
  anim.global_palette = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 0, 255}};
  FrameSpec back = gif_fixtures::solid(0, 0, 200, 100, 1);
  back.delay = 7;
  FrameSpec left = gif_fixtures::solid(0, 0, 101, 51, 2);  // 101 halves to 50.5
  left.delay = 9;
  left.disposal = 2;
  FrameSpec right = gif_fixtures::solid(101, 51, 99, 49, 3);  // meets `left` at its corner
  right.delay = 11;
  right.transparent = 0;
  for (std::size_t y = 10; y < 30; ++y) {
    for (std::size_t x = 10; x < 40; ++x) right.indices[y * 99 + x] = 0;  // a hole
  }
  anim.frames = {back, left, right};
  fixtures::ScratchDir dir;
  const std::string path = dir.write("anim.gif", gif_fixtures::encode(anim));

  auto r = pipeline::process(path, 75, std::nullopt, {.long_edge = 100});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->output_format, "gif");
  const auto info = gif_fixtures::inspect(r->compressed_bytes);
  EXPECT_EQ(info.width, 100);
  EXPECT_EQ(info.height, 50);
  ASSERT_EQ(info.frames.size(), 3u);
  struct Rect {
    int left, top, width, height, delay, disposal;
    bool operator==(const Rect&) const = default;
  };
  std::vector<Rect> got;
  for (const auto& f : info.frames) got.push_back({f.left, f.top, f.width, f.height, f.delay, f.disposal});
  EXPECT_EQ(got[0], (Rect{0, 0, 100, 50, 7, 0}));
  EXPECT_EQ(got[1], (Rect{0, 0, 51, 26, 9, 2}));
  EXPECT_EQ(got[2], (Rect{51, 26, 49, 24, 11, 0}));
  EXPECT_GE(info.frames[2].transparent, 0) << "the holes stay holes";
  EXPECT_EQ(r->dimensions, (CompressionResult::Dimensions{200, 100, 100, 50}));

  // Already small enough: the animation as without the option.
  auto same = pipeline::process(path, 75, std::nullopt, {.long_edge = 200});
  auto plain = pipeline::process(path, 75, std::nullopt);
  ASSERT_TRUE(same && plain);
  EXPECT_EQ(same->compressed_bytes, plain->compressed_bytes);
}

}  // namespace
