// The palette quantiser's thread team and its output's shape.
#include <gtest/gtest.h>

#include "compression/png/quantizer.hpp"
#include "support/fixtures.hpp"

namespace {

using compression::png::quantizer_threads;

TEST(PngQuantizerThreads, FreeCoresSharedBetweenRunningQuantisations) {
  struct Case {
    int cores, running;
    double load;
    int threads;
  };
  const Case cases[] = {
      {2, 1, 0.0, 2},   // idle machine: both cores
      {2, 1, 1.0, 2},   // the load is this quantisation itself
      {2, 1, 1.6, 1},   // something else keeps a core busy
      {2, 1, 17.0, 1},  // busy machine: one thread, never zero
      {2, 2, 0.0, 1},   // two at once share the cores
      {2, 3, 0.0, 1},
      {8, 2, 2.0, 4},
      {8, 1, 5.0, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quantizer_threads(c.cores, c.running, c.load), c.threads)
        << c.cores << " cores, " << c.running << " running, load " << c.load;
  }
}

TEST(PngQuantizer, PaletteAndIndicesFitTogether) {
  const auto img = fixtures::gradient(90, 70, image::PixelLayout::Rgba8);
  const auto rgba = image::to_rgba8(img);
  const auto q = compression::png::quantize(rgba, img.width, img.height, {0, 30, 1.0f});
  ASSERT_TRUE(q.has_value()) << q.error();
  ASSERT_FALSE(q->palette.empty());
  EXPECT_LE(q->palette.size(), 256u);
  ASSERT_EQ(q->indices.size(), img.pixel_count());
  for (std::uint8_t i : q->indices) ASSERT_LT(i, q->palette.size());
}

}  // namespace
