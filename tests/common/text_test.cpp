#include "common/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(Text, QuotedEscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(text::quoted("plain"), "\"plain\"");
  EXPECT_EQ(text::quoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(text::quoted("line\nbreak\ttab\r"), "\"line\\nbreak\\ttab\\r\"");
  EXPECT_EQ(text::quoted(std::string("nul\0x", 5)), "\"nul\\0x\"");
  EXPECT_EQ(text::quoted("\x1b"), "\"\\u{1b}\"");
  EXPECT_EQ(text::quoted("café"), "\"café\"");
}

TEST(Text, ShortestSinglePrecision) {
  struct Case {
    float v;
    const char* want;
  } cases[] = {{1.0f, "1"}, {100.0f, "100"}, {0.5f, "0.5"}, {38.999996f, "38.999996"},
               {69.6f, "69.6"}, {-3.0f, "-3"}, {1e10f, "10000000000"}, {1e-7f, "0.0000001"},
               {std::numeric_limits<float>::denorm_min(), "0.000000000000000000000000000000000000000000001"}};
  for (const auto& c : cases) EXPECT_EQ(text::shortest(c.v), c.want) << c.want;
}

TEST(Text, JsonNumberRoundTripsWithTrailingPointZero) {
  EXPECT_EQ(text::json_number(0.0), "0.0");
  EXPECT_EQ(text::json_number(12.25), "12.25");
  EXPECT_EQ(text::json_number(50.0), "50.0");
  EXPECT_EQ(text::json_number(1.0 / 3.0 * 100.0), "33.33333333333333");
  EXPECT_EQ(text::json_number(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(text::json_number(std::numeric_limits<double>::infinity()), "null");
}

TEST(Text, OneDecimalTiesToEven) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {{12.25, "12.2"}, {0.75, "0.8"}, {0.25, "0.2"}, {99.95, "100.0"}, {12.35, "12.3"}, {0.0, "0.0"},
               {49.0 / 400.0 * 100.0, "12.2"}};
  // 12.35 is not exactly representable; it lies below the tie and rounds down.
  for (const auto& c : cases) EXPECT_EQ(text::one_decimal_half_even(c.v), c.want) << c.v;
}

TEST(Text, WholeHalfAwayFromZero) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {{0.5, "1"}, {1.5, "2"}, {2.5, "3"}, {12.4, "12"}, {150.0, "150"}, {0.0, "0"}, {0.49, "0"}};
  for (const auto& c : cases) EXPECT_EQ(text::whole_half_away(c.v), c.want) << c.v;
}
