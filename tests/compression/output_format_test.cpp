// Output formats: the words each one answers to and the lossy quality of a level.
#include "compression/output_format.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>

// Matching does no trimming or case folding: "JPG" and "png " are refused just like the
// unsupported "gif" and the empty word.
TEST(OutputFormat, WordsAreExactAndLowerCase) {
  using compression::OutputFormat;
  struct Case {
    const char* word;
    std::optional<OutputFormat> format;
  } cases[] = {
      {"jpg", OutputFormat::Jpeg}, {"jpeg", OutputFormat::Jpeg}, {"png", OutputFormat::Png},
      {"webp", OutputFormat::WebP}, {"avif", OutputFormat::Avif}, {"gif", std::nullopt},
      {"JPG", std::nullopt},        {"png ", std::nullopt},       {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(compression::parse_format_word(c.word), c.format) << c.word;
  // Two words parse to Jpeg, so the round trip starts from the format; it holds whichever of them
  // format_word picks.
  for (auto f : {OutputFormat::Jpeg, OutputFormat::Png, OutputFormat::WebP, OutputFormat::Avif}) {
    EXPECT_EQ(compression::parse_format_word(compression::format_word(f)), f);
  }
}

// Compares bit patterns because the last bit matters: the encoder truncates quality, so level 85
// at 38.999996 encodes as 38, where an exact 39 would encode as 39. The table falls by 0.6 a level
// from 90 to 30, and levels above 100 stay at 30.
TEST(OutputFormat, LossyQualityInSinglePrecision) {
  struct Case {
    int level;
    std::uint32_t bits;
  } cases[] = {
      {0, std::bit_cast<std::uint32_t>(90.0f)},  {25, std::bit_cast<std::uint32_t>(75.0f)},
      {34, 0x428B3333},  // 69.599998
      {50, std::bit_cast<std::uint32_t>(60.0f)}, {51, 0x426D999A},  // 59.400002
      {75, std::bit_cast<std::uint32_t>(45.0f)}, {85, 0x421BFFFF},  // 38.999996
      {90, 0x420FFFFF},                                               // 35.999996
      {100, std::bit_cast<std::uint32_t>(30.0f)}, {101, std::bit_cast<std::uint32_t>(30.0f)},
      {255, std::bit_cast<std::uint32_t>(30.0f)},
  };
  for (const auto& c : cases) {
    const float q = compression::lossy_quality(static_cast<std::uint8_t>(c.level));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(q), c.bits) << "level " << c.level << " q " << q;
  }
  // 90 - 95 x 0.6 is 33 on paper, but the single-precision result truncates to 32.
  EXPECT_EQ(static_cast<int>(compression::lossy_quality(95)), 32);  // just below 33
}
