// Real images from the corpus through both PNG paths: the optimised file shows exactly
// the pixels of the plain PNG it was made from.
#include <gtest/gtest.h>

#include <filesystem>

#include "compression/png/levels.hpp"
#include "compression/png/prepare.hpp"
#include "image/decoders/decoders.hpp"
#include "png_check.hpp"
#include "support/fixtures.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> corpus_pngs() {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(PIXMINT_CORPUS, ec)) {
    if (e.path().extension() == ".png") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

void check(const fs::path& path, std::uint8_t level) {
  SCOPED_TRACE(path.filename().string() + " at level " + std::to_string(level));
  auto img = image::decoders::decode_png(fixtures::read_file(path));
  ASSERT_TRUE(img.has_value()) << img.error();
  const auto plain = level <= 50 ? compression::png::write_lossless_png(*img)
                                 : compression::png::write_palette_png(*img, level);
  ASSERT_TRUE(plain.has_value()) << plain.error();
  const auto out = compression::png::optimize_for_level(*plain, level);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_LE(out->size(), plain->size());
  png_check::expect_same_image(*plain, *out);
}

TEST(PngCorpus, LosslessPathKeepsEveryPixel) {
  const auto files = corpus_pngs();
  if (!fs::exists(PIXMINT_CORPUS)) GTEST_SKIP() << "no corpus at " << PIXMINT_CORPUS;
  // A corpus that is there but holds no PNG is a broken set-up, not a pass.
  ASSERT_GE(files.size(), 10u) << "too few PNGs in " << PIXMINT_CORPUS;
  for (const auto& f : files) check(f, 0);
}

TEST(PngCorpus, PalettePathKeepsTheQuantisedPixels) {
  if (!fs::exists(PIXMINT_CORPUS)) GTEST_SKIP() << "no corpus at " << PIXMINT_CORPUS;
  // An alpha artwork and a photo, at the default level (the strongest preset).
  for (const char* name : {"png_blackbug_alpha.png", "png_kodim03.png"}) {
    const fs::path p = fs::path(PIXMINT_CORPUS) / name;
    ASSERT_TRUE(fs::exists(p)) << p << " is missing from the corpus";
    check(p, 75);
  }
}

}  // namespace
