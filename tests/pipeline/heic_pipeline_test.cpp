// HEIF sources through the pipeline: JPEG by default, any target on request, and never the
// HEIF bytes themselves as a result.
#include <gtest/gtest.h>

#include "image/decoders/decoders.hpp"
#include "image/format.hpp"
#include "pipeline/image_processor.hpp"
#include "pipeline/schedule.hpp"
#include "support/fixtures.hpp"
#include "support/heic_fixtures.hpp"

namespace {

// A failed detection is recorded here, and Farbfeld is returned only to avoid reading an empty
// optional. No case below expects Farbfeld, so the caller's comparison fails as well.
image::SourceFormat format_of(const std::vector<std::uint8_t>& bytes) {
  auto f = image::detect_format(bytes);
  EXPECT_TRUE(f);
  return f ? *f : image::SourceFormat::Farbfeld;
}

}  // namespace

TEST(HeicPipeline, CompressesToJpegAndConvertsToEveryTarget) {
  if (!fixtures::can_make_heic()) GTEST_SKIP() << "this libheif has no HEVC encoder";
  fixtures::ScratchDir dir;
  // The picture is stored 96 x 64, and orientation 6 is a quarter turn, so each output has to
  // decode as 64 x 96. A turn that was missed, or applied twice, would give 96 x 64 again.
  auto heic = fixtures::heic({.width = 96, .height = 64, .alpha = true, .orientation = 6});
  ASSERT_TRUE(heic) << heic.error();
  const auto path = dir.write("photo.heic", *heic);
  // The reported word follows the request, not the bytes: without a format it is "jpeg", while a
  // request for "jpg" is reported as "jpg", and both hold JPEG data.
  struct Case {
    std::optional<std::string> format;
    std::string word;
    image::SourceFormat out;
  } cases[] = {
      {std::nullopt, "jpeg", image::SourceFormat::Jpeg},
      {"jpg", "jpg", image::SourceFormat::Jpeg},
      {"png", "png", image::SourceFormat::Png},
      {"webp", "webp", image::SourceFormat::WebP},
      {"avif", "avif", image::SourceFormat::Avif},
  };
  for (const auto& c : cases) {
    auto r = pipeline::process(path, 75, c.format);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->output_format, c.word);
    EXPECT_EQ(format_of(r->compressed_bytes), c.out) << c.word;
    EXPECT_EQ(r->compressed_size, r->compressed_bytes.size()) << c.word;
    auto back = image::decoders::decode(c.out, r->compressed_bytes);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->width, 64u) << "turned by the container's rotation";
    EXPECT_EQ(back->height, 96u);
  }
}

// A HEIF made at a low quality is smaller than a JPEG of it at level 0: the result is still the JPEG, honestly sized.
TEST(HeicPipeline, AGrowingResultIsStillTheReencoding) {
  if (!fixtures::can_make_heic()) GTEST_SKIP() << "this libheif has no HEVC encoder";
  fixtures::ScratchDir dir;
  auto heic = fixtures::heic({.width = 128, .height = 128, .quality = 5});
  ASSERT_TRUE(heic) << heic.error();
  const auto path = dir.write("tiny.heic", *heic);
  auto r = pipeline::process(path, 0, std::nullopt);
  ASSERT_TRUE(r) << r.error();
  // The checks below hold only for an output larger than its source, so a fixture that stops
  // growing must end the test here.
  ASSERT_GT(r->compressed_bytes.size(), heic->size()) << "the fixture no longer grows; pick a smaller one";
  EXPECT_EQ(format_of(r->compressed_bytes), image::SourceFormat::Jpeg);
  EXPECT_EQ(r->compressed_size, r->compressed_bytes.size());
  // Growth shows in the sizes and the message, while the savings stop at zero. This differs from
  // build_result for a conversion, where 200 bytes becoming 270 gives savings of -70.
  EXPECT_EQ(r->savings_bytes, 0);
  EXPECT_EQ(r->savings_percent, 0.0);
  EXPECT_TRUE(r->message.starts_with("Converted to JPEG; the file grew by ")) << r->message;
}

TEST(HeicPipeline, ReencodedResultTable) {
  // Saving 49 of 400 bytes is 12.25%, shown with one decimal as 12.2. Growth is shown in whole
  // percent, so 1 byte on 200, or 0.5%, reads as 1%. Equal sizes take the growth wording with 0
  // bytes.
  struct Case {
    std::uint64_t source, output;
    std::string word, message;
  } cases[] = {
      {400, 351, "jpeg", "Compressed successfully! Saved 49 bytes (12.2%)"},
      {200, 201, "jpeg", "Converted to JPEG; the file grew by 1 bytes (1%)"},
      {100, 250, "webp", "Converted to WebP; the file grew by 150 bytes (150%)"},
      {100, 100, "png", "Converted to PNG; the file grew by 0 bytes (0%)"},
  };
  for (const auto& c : cases) {
    auto r = pipeline::build_reencoded_result(c.source, std::vector<std::uint8_t>(c.output, 7), c.word);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.compressed_bytes.size(), c.output);
    EXPECT_EQ(r.compressed_size, c.output);
    EXPECT_EQ(r.original_size, c.source);
  }
}

TEST(HeicPipeline, DamagedFileGetsTheDecodeError) {
  if (!fixtures::can_make_heic()) GTEST_SKIP() << "this libheif has no HEVC encoder";
  fixtures::ScratchDir dir;
  auto heic = fixtures::heic({.width = 64, .height = 64});
  ASSERT_TRUE(heic) << heic.error();
  // The front half keeps the file's leading bytes, so the format is still recognised and the error
  // comes from decoding, not from detection.
  heic->resize(heic->size() / 2);
  auto r = pipeline::process(dir.write("cut.heic", *heic), 75, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to decode image: ")) << r.error();
}

// Admission sees the picture's size from the header, not the small file's length.
TEST(HeicPipeline, WorkingSetEstimateFollowsThePicture) {
  if (!fixtures::can_make_heic()) GTEST_SKIP() << "this libheif has no HEVC encoder";
  fixtures::ScratchDir dir;
  auto heic = fixtures::heic({.width = 1024, .height = 768, .quality = 30});
  ASSERT_TRUE(heic) << heic.error();
  const auto estimate = pipeline::estimate_working_set(dir.write("photo.heic", *heic), 75, std::nullopt);
  // 1024 x 768 is 786432 pixels, so the accepted range runs from 9 MiB at 12 bytes a pixel to 30
  // MiB at 40.
  EXPECT_GE(estimate, 1024u * 768u * 12u);
  EXPECT_LE(estimate, 1024u * 768u * 40u);
}
