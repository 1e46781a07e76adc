// PNM headers, sample scaling and the PAM tuple types, on files written by hand.
#include <gtest/gtest.h>

#include "decoder_checks.hpp"

namespace {

using image::PixelLayout;
using namespace decoder_checks;

// Runs small handwritten PNM and PAM files through decode_any. The table kCases drives one
// parameterised test that compares layout and every sample, while a second test goes through
// malformed files and expects an error with a message. Files are held as std::string so that text
// and binary bodies share one table, and are turned into bytes just before decoding.
fixtures::Bytes bytes(const std::string& s) { return {s.begin(), s.end()}; }
// N includes the literal's closing zero, so N - 1 drops just that one. Building the string from a
// plain pointer would stop at the first zero byte of the data.
template <std::size_t N>
std::string raw(const char (&s)[N]) {  // keeps embedded zero bytes
  return std::string(s, N - 1);
}

struct Case {
  // Becomes part of the test's name, so it must be unique and use only letters, digits and
  // underscores.
  const char* name;
  std::string file;
  PixelLayout layout;
  std::vector<unsigned> samples;  // in the layout's own scale
};

// Scaling rounds to nearest: 5 of 10 is 127.5 and gives 128, and 500 of 1000 gives 32768 because a
// maxval above 255 selects 16 bits. P4 rows start on a new byte, so nine pixels take two bytes: 80
// 80 is black, seven white, black.
const std::vector<Case> kCases = {
    {"p1_digits_run_together", "P1\n3 2\n010\n1 1 0", PixelLayout::Gray8, {255, 0, 255, 0, 0, 255}},
    {"p1_comments_everywhere", "P1 # c\n# a whole line\n2 # w\n1\n1 0", PixelLayout::Gray8, {0, 255}},
    {"p2_maxval_15_scaled", "P2 2 1 15 0 15", PixelLayout::Gray8, {0, 255}},
    {"p2_sample_above_maxval_clamps", "P2 2 1 10 5 99", PixelLayout::Gray8, {128, 255}},
    {"p2_maxval_1000_is_16_bit", "P2 2 1 1000 500 1000", PixelLayout::Gray16, {32768, 65535}},
    {"p3_rgb", "P3 1 1 255 1 2 3", PixelLayout::Rgb8, {1, 2, 3}},
    {"p4_packed_rows_padded", raw("P4\n9 2\n\x80\x80\xFF\x00"), PixelLayout::Gray8,
     {0, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255}},
    {"p5_binary", raw("P5 2 1 255\n\x07\xF0"), PixelLayout::Gray8, {7, 240}},
    {"p5_16_bit_big_endian", raw("P5 1 1 65535\n\x12\x34"), PixelLayout::Gray16, {0x1234}},
    {"p6_crlf_header", raw("P6\r\n1 1\r\n255\n\x01\x02\x03"), PixelLayout::Rgb8, {1, 2, 3}},
    {"p7_grayscale_alpha",
     raw("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n\x10\x80"),
     PixelLayout::GrayAlpha8, {16, 128}},
    // PAM black-and-white stores 1 as white, unlike PBM.
    {"p7_blackandwhite", raw("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n\x00\x01"),
     PixelLayout::Gray8, {0, 255}},
    {"p7_no_tuple_type_depth_4", raw("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 65535\nENDHDR\n\x00\x01\x00\x02\x00\x03\xFF\xFF"),
     PixelLayout::Rgba16, {1, 2, 3, 65535}},
};

class PnmDecode : public ::testing::TestWithParam<Case> {};

TEST_P(PnmDecode, GivesTheSamples) {
  const Case& c = GetParam();
  auto img = decode_any(bytes(c.file));
  ASSERT_TRUE(img) << img.error();
  ASSERT_EQ(img->layout, c.layout);
  const std::size_t n = img->pixel_count() * image::channels(img->layout);
  // A count mismatch has to stop here, or the loop would index past the expected samples.
  ASSERT_EQ(n, c.samples.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned got = image::bytes_per_sample(img->layout) == 2 ? sample_u16(*img, i) : img->data[i];
    EXPECT_EQ(got, c.samples[i]) << "sample " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, PnmDecode, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Pnm, MalformedFilesAreRefused) {
  // The last two cases carry all the data their depth calls for, so only the tuple type can cause
  // the refusal.
  const std::pair<const char*, std::string> cases[] = {
      {"maxval zero", "P2 1 1 0 0"},
      {"maxval above 16 bits", "P2 1 1 65536 0"},
      {"missing samples", "P3 2 2 255 1 2 3"},
      {"binary data short", raw("P6 2 1 255\n\x01\x02\x03")},
      {"no whitespace after binary header", "P5 1 1 255"},
      {"letter in a number", "P2 1 x 255 0"},
      {"width overflows", "P2 99999999999 1 255 0"},
      {"zero width", "P5 0 1 255\n"},
      {"PAM without ENDHDR", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n"},
      {"PAM missing DEPTH", "P7\nWIDTH 1\nHEIGHT 1\nMAXVAL 255\nENDHDR\n\x01"},
      {"PAM tuple type that would be misread", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\nabcd"},
      {"PAM depth against tuple type", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\na"},
  };
  for (const auto& [name, file] : cases) {
    auto img = decode_any(bytes(file));
    EXPECT_FALSE(img) << name;
    // EXPECT_FALSE does not stop the loop, so the error is read only when there is one.
    if (!img) {
      EXPECT_FALSE(img.error().empty()) << name;
    }
  }
}

}  // namespace
