/*
 * Pins the exact output of the text helpers: quoting and escaping of control characters and of
 * bytes that are not UTF-8, and number formatting where the rounding rule and the decimal point
 * matter. Most tests send a table of inputs through one function and compare whole strings. Each
 * failed row prints its input or its expected text, so that it can be found in the table.
 */
#include "common/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/comma_locale.hpp"

TEST(Text, QuotedEscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(text::quoted("plain"), "\"plain\"");
  EXPECT_EQ(text::quoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(text::quoted("line\nbreak\ttab\r"), "\"line\\nbreak\\ttab\\r\"");
  // The length of 5 keeps the NUL and the x after it in the string.
  EXPECT_EQ(text::quoted(std::string("nul\0x", 5)), "\"nul\\0x\"");
  EXPECT_EQ(text::quoted("\x1b"), "\"\\u{1b}\"");
  EXPECT_EQ(text::quoted("café"), "\"café\"");
  // C1 controls (U+0080 to U+009F) are escaped; the letters either side of them are not.
  EXPECT_EQ(text::quoted("a\u0085b\u009f\u00a0"), "\"a\\u{85}b\\u{9f}\u00a0\"");
  EXPECT_EQ(text::quoted("\u0080"), "\"\\u{80}\"");
}

// Each offending byte gives its own U+FFFD (ef bf bd), not one for the whole sequence: the three
// bytes of an encoded surrogate become three replacements.
TEST(Text, ValidUtf8ReplacesEveryStrayByte) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"png", "png"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
      {"a\xff" "b", "a\xef\xbf\xbd" "b"},
      {"\xc3", "\xef\xbf\xbd"},                          // cut sequence
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},          // overlong
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(text::valid_utf8(c.in), c.want) << text::quoted(c.in);
}

// The fewest digits that still identify the float, written without an exponent even for the
// smallest denormal.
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
  // JSON has no notation for NaN or infinity, so both become null.
  EXPECT_EQ(text::json_number(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(text::json_number(std::numeric_limits<double>::infinity()), "null");
}

// An exact tie goes to the even digit: 12.25 gives 12.2 and 0.75 gives 0.8.
TEST(Text, OneDecimalTiesToEven) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {{12.25, "12.2"}, {0.75, "0.8"}, {0.25, "0.2"}, {99.95, "100.0"}, {12.35, "12.3"}, {0.0, "0.0"},
               {49.0 / 400.0 * 100.0, "12.2"}};
  // 12.35 is not exactly representable; it lies below the tie and rounds down.
  for (const auto& c : cases) EXPECT_EQ(text::one_decimal_half_even(c.v), c.want) << c.v;
}

// Under a locale with a decimal comma, formatting that follows the locale would give "79,4". The
// test is skipped where no such locale can be activated.
TEST(Text, NumbersIgnoreTheLocale) {
  fixtures::CommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << comma.why_not();
  EXPECT_EQ(text::one_decimal_half_even(79.4), "79.4");
  EXPECT_EQ(text::one_decimal_half_even(12.25), "12.2");
  EXPECT_EQ(text::fixed(128.0 / 255.0, 4), "0.5020");
  EXPECT_EQ(text::whole_half_away(1234567.5), "1234568");
}

// Here ties move away from zero, so 2.5 gives 3, where rounding to even would give 2. Only a true
// half is lifted: 0.49 stays 0.
TEST(Text, WholeHalfAwayFromZero) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {{0.5, "1"}, {1.5, "2"}, {2.5, "3"}, {12.4, "12"}, {150.0, "150"}, {0.0, "0"}, {0.49, "0"}};
  for (const auto& c : cases) EXPECT_EQ(text::whole_half_away(c.v), c.want) << c.v;
}

// Doubling the backslash keeps names apart: a name containing the four characters \xE9 comes out
// as \\xE9, while the single byte E9 comes out as \xE9.
TEST(Text, EscapedNamesAreValidUtf8AndReadBackExactly) {
  struct Case {
    std::string name;
    std::string want;
  } cases[] = {
      {"photo.png", "photo.png"},
      {"caf\xC3\xA9.png", "caf\xC3\xA9.png"},            // valid UTF-8 stays as it is
      {"caf\xE9.png", "caf\\xE9.png"},                   // Latin-1 byte
      {"a\\b.png", "a\\\\b.png"},                        // a backslash, so the form is unambiguous
      {"two\nlines\x7F", "two\\x0Alines\\x7F"},          // controls
      {"cut\xE2\x82", "cut\\xE2\\x82"},                  // a sequence cut short
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},               // an encoded surrogate is not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(text::escaped_name(c.name), c.want) << c.name;
}
