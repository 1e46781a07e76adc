// GIF sources in the pipeline: re-quantised as animations without a requested format,
// decoded to their first frame with one.
#include <gtest/gtest.h>

#include "pipeline/image_processor.hpp"
#include "support/fixtures.hpp"
#include "support/gif_fixtures.hpp"

namespace {

using gif_fixtures::FrameSpec;
using gif_fixtures::GifSpec;

// Three frames around a middle frame of 256 evenly spread colours; the first has a hole.
GifSpec animation() {
  GifSpec anim;
  anim.width = 16;
  anim.height = 16;
  anim.global_palette.clear();
  for (int i = 0; i < 256; ++i) {
    anim.global_palette.push_back({static_cast<std::uint8_t>(i % 16 * 17), static_cast<std::uint8_t>(i / 16 * 17),
                                   static_cast<std::uint8_t>(i * 7 % 16 * 17)});
  }
  FrameSpec all = gif_fixtures::solid(0, 0, 16, 16, 0);
  for (std::size_t i = 0; i < 256; ++i) all.indices[i] = static_cast<std::uint8_t>(i);
  all.delay = 12;
  FrameSpec edge = gif_fixtures::solid(2, 3, 10, 4, 17);
  edge.indices[5] = 40;
  edge.transparent = 40;
  edge.disposal = 2;
  anim.frames = {edge, all, edge};
  // Local copies of the palette make the source clearly larger than any output.
  for (FrameSpec& f : anim.frames) f.local_palette = anim.global_palette;
  return anim;
}

TEST(GifPipeline, WithoutFormatTheAnimationIsRequantisedByLevel) {
  fixtures::ScratchDir dir;
  const auto source = gif_fixtures::encode(animation());
  const std::string path = dir.write("anim.gif", source);
  // Levels up to 50 quantise at quality 85 (up to 255 colours here), above at 60 (up to 63).
  for (const auto& [level, table] : {std::pair{0, 256u}, {50, 256u}, {51, 64u}, {255, 64u}}) {
    SCOPED_TRACE(level);
    auto r = pipeline::process(path, static_cast<std::uint8_t>(level), std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->output_format, "gif");
    ASSERT_LT(r->compressed_size, r->original_size) << r->message;
    const auto info = gif_fixtures::inspect(r->compressed_bytes);
    EXPECT_EQ(info.global_palette.size(), table);
    ASSERT_EQ(info.frames.size(), 3u);
    EXPECT_EQ(info.frames[1].delay, 12);
    EXPECT_EQ(info.frames[2].disposal, 2);
    EXPECT_EQ(info.loop_count, std::optional<int>(0));
  }
}

TEST(GifPipeline, QuantiserTextsPassUnchanged) {
  fixtures::ScratchDir dir;
  GifSpec wide = animation();
  wide.width = 8193;
  auto r = pipeline::process(dir.write("wide.gif", gif_fixtures::encode(wide)), 75, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "GIF dimensions too large: 8193x16 (max: 8192). This prevents excessive memory usage.");
}

TEST(GifPipeline, WithFormatTheFirstFrameIsDecoded) {
  fixtures::ScratchDir dir;
  // Decoding succeeds before the word is refused.
  auto refused = pipeline::process(dir.write("anim.gif", gif_fixtures::encode(animation())), 40, "gif");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Unsupported target format: gif. Supported formats: webp, jpg, png, avif");

  GifSpec empty = animation();
  empty.frames.clear();
  auto none = pipeline::process(dir.write("empty.gif", gif_fixtures::encode(empty)), 40, "webp");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Failed to decode GIF image (first frame): the file contains no frames");
}

}  // namespace
