// Conversion to sRGB at decode: known colours through free profiles against values worked out
// without lcms2, the sRGB and no-profile paths leaving pixels untouched, and refusals.
#include "image/colour.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "image/colour_profiles.hpp"
#include "image/colour_reference.hpp"

using image::DecodedImage;
using image::PixelLayout;
using image::colour::Nclx;
using image::colour::SourceColour;

namespace {

// Colours inside sRGB's gamut in every space tested, dark to light.
const std::uint8_t kSamples[][3] = {{128, 128, 128}, {180, 120, 90}, {60, 140, 200}, {230, 220, 210},
                                    {20, 30, 25},    {200, 60, 70},  {90, 170, 80},  {245, 245, 245}};

// Builds a single row with one pixel per sample colour, for layouts of three or four 8-bit
// channels. Alpha runs 0, 31, 62 up to 217, a different value in each pixel, so a changed or
// shifted alpha shows up.
DecodedImage samples8(PixelLayout layout) {
  DecodedImage img;
  img.width = std::size(kSamples);
  img.height = 1;
  img.layout = layout;
  const std::size_t ch = image::channels(layout);
  for (std::size_t i = 0; i < img.width; ++i) {
    for (std::size_t c = 0; c < 3; ++c) img.data.push_back(kSamples[i][c]);
    if (ch == 4) img.data.push_back(static_cast<std::uint8_t>(i * 31));
  }
  return img;
}

// Widens the 8-bit row by 257, which maps 255 to exactly 65535 and 128 to 32896. Both rows
// therefore hold the same colours and can share expected values. Samples are stored in the
// machine's byte order.
DecodedImage samples16(PixelLayout layout) {
  const DecodedImage eight = samples8(layout == PixelLayout::Rgba16 ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
  DecodedImage img = eight;
  img.layout = layout;
  img.data.resize(eight.data.size() * 2);
  for (std::size_t i = 0; i < eight.data.size(); ++i) {
    const std::uint16_t v = static_cast<std::uint16_t>(eight.data[i] * 257);
    std::memcpy(img.data.data() + i * 2, &v, 2);
  }
  return img;
}

// The index counts samples, not bytes. Copying the two bytes out avoids an unaligned read from the
// byte buffer.
std::uint16_t at16(const DecodedImage& img, std::size_t i) {
  std::uint16_t v;
  std::memcpy(&v, img.data.data() + i * 2, 2);
  return v;
}

// Pairs a profile with the reference space it should agree with. Function pointers put off loading
// the profile until the test runs.
struct SpaceCase {
  const char* name;
  std::vector<std::uint8_t> (*profile)();
  const colour_reference::Space& (*space)();
};

const SpaceCase kSpaces[] = {
    {"Adobe RGB", colour_profiles::adobe_rgb, colour_reference::adobe_rgb},
    {"ProPhoto RGB", colour_profiles::prophoto, colour_reference::prophoto},
    {"Display P3", colour_profiles::display_p3, colour_reference::display_p3},
};

}  // namespace

TEST(Colour, WideGamutProfilesGiveTheTrueSrgbColours) {
  for (const auto& sc : kSpaces) {
    SCOPED_TRACE(sc.name);
    SourceColour colour{sc.profile(), std::nullopt};
    // An empty profile counts as no colour information and leaves the pixels alone, so without
    // this stop a missing package would look like wrong colours.
    ASSERT_FALSE(colour.icc.empty()) << "profile package missing";
    for (PixelLayout layout : {PixelLayout::Rgb8, PixelLayout::Rgba8, PixelLayout::Rgb16, PixelLayout::Rgba16}) {
      SCOPED_TRACE(static_cast<int>(layout));
      const bool deep = image::bytes_per_sample(layout) == 2;
      DecodedImage img = deep ? samples16(layout) : samples8(layout);
      // The conversion works in place, so the copy is what alpha is compared with afterwards.
      const DecodedImage before = img;
      ASSERT_EQ(image::colour::to_srgb(img, colour), std::nullopt);
      const std::size_t ch = image::channels(layout);
      for (std::size_t i = 0; i < img.width; ++i) {
        const auto want = colour_reference::to_srgb8(sc.space(), kSamples[i][0], kSamples[i][1], kSamples[i][2]);
        for (std::size_t c = 0; c < 3; ++c) {
          // Dividing by 257 puts 16-bit results on the 8-bit scale, so one set of expected values
          // and one tolerance of 2 serve both depths.
          const double got = deep ? at16(img, i * ch + c) / 257.0 : img.data[i * ch + c];
          EXPECT_NEAR(got, want[c], 2.0) << "sample " << i << " channel " << c;
        }
        if (ch == 4) {
          const std::size_t a = i * ch + 3;
          // Alpha gets no tolerance: it is not a colour and must come through bit for bit.
          EXPECT_EQ(deep ? at16(img, a) : img.data[a], deep ? at16(before, a) : before.data[a]) << "alpha moved";
        }
      }
    }
  }
}

// An empty vector stands for an image without a profile. A listed file that is not installed also
// loads as empty and then takes that same path.
TEST(Colour, SrgbAndMissingProfilesLeavePixelsUntouched) {
  const std::vector<std::vector<std::uint8_t>> srgb_profiles = {
      {},
      colour_profiles::srgb(),
      colour_profiles::load("/usr/share/color/icc/ghostscript/srgb.icc"),
      colour_profiles::load("/usr/share/color/icc/colord/sRGB.icc"),
  };
  for (std::size_t i = 0; i < srgb_profiles.size(); ++i) {
    SCOPED_TRACE(i);
    DecodedImage img = samples8(PixelLayout::Rgba8);
    const DecodedImage before = img;
    EXPECT_EQ(image::colour::to_srgb(img, {srgb_profiles[i], std::nullopt}), std::nullopt);
    EXPECT_EQ(img.data, before.data);
    EXPECT_TRUE(image::colour::is_srgb(srgb_profiles[i]));
  }
  // Shows that is_srgb does not simply accept everything. It needs the Adobe file to be installed,
  // since an empty profile counts as sRGB.
  EXPECT_FALSE(image::colour::is_srgb(colour_profiles::adobe_rgb()));
  // Each pair is primaries, then transfer. Three of them share primaries 1 and differ only in
  // transfer, and all three must leave the pixels as they are.
  for (Nclx nclx : {Nclx{1, 13}, Nclx{1, 1}, Nclx{2, 2}, Nclx{1, 6}}) {
    DecodedImage img = samples8(PixelLayout::Rgb8);
    const DecodedImage before = img;
    EXPECT_EQ(image::colour::to_srgb(img, {{}, nclx}), std::nullopt);
    EXPECT_EQ(img.data, before.data) << nclx.primaries << "/" << nclx.transfer;
  }
}

// Here the colour space comes from the number pair alone, with no ICC bytes. The pair 9/1 is
// compared with a reference that uses the sRGB curve, so transfer 1 is expected to decode like 13.
TEST(Colour, CicpWideGamutIsConverted) {
  struct Case {
    Nclx nclx;
    const colour_reference::Space& (*space)();
  } cases[] = {{{12, 13}, colour_reference::display_p3}, {{9, 1}, colour_reference::bt2020}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nclx.primaries);
    DecodedImage img = samples8(PixelLayout::Rgb8);
    ASSERT_EQ(image::colour::to_srgb(img, {{}, c.nclx}), std::nullopt);
    for (std::size_t i = 0; i < img.width; ++i) {
      const auto want = colour_reference::to_srgb8(c.space(), kSamples[i][0], kSamples[i][1], kSamples[i][2]);
      for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(img.data[i * 3 + k], want[k], 2.0) << i;
    }
  }
}

// Grey and alpha alternate in the data. With gamma 1.0 the grey is already linear, so only sRGB
// encoding is applied: 64 / 255 = 0.251 encodes to 0.538, which is 137.
TEST(Colour, GreyProfilesOnGreyImages) {
  DecodedImage img;
  img.width = 4;
  img.height = 1;
  img.layout = PixelLayout::GrayAlpha8;
  img.data = {0, 10, 64, 20, 128, 30, 255, 40};
  ASSERT_EQ(image::colour::to_srgb(img, {colour_profiles::gray_gamma(1.0), std::nullopt}), std::nullopt);
  // Linear grey in sRGB's curve; alpha as it was.
  const std::uint8_t want[] = {0, 10, 137, 20, 188, 30, 255, 40};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_NEAR(img.data[i], want[i], 1) << i;
}

// A refusal must return a non-empty note and leave every byte of the pixels unchanged, so no
// conversion may stop halfway.
TEST(Colour, RefusedProfilesLeavePixelsAsDecoded) {
  auto adobe = colour_profiles::adobe_rgb();
  // Must come before the edits below, because writing byte 36 of an empty vector would be out of
  // bounds.
  ASSERT_FALSE(adobe.empty());
  auto truncated = adobe;
  // Keeps the whole 128-byte ICC header but cuts off profile data after it.
  truncated.resize(200);
  auto bad_magic = adobe;
  // Breaks the first letter of the 'acsp' signature that ICC headers carry at offset 36.
  bad_magic[36] = 'x';
  struct Case {
    const char* name;
    SourceColour colour;
    PixelLayout layout;
  } cases[] = {
      {"truncated", {truncated, std::nullopt}, PixelLayout::Rgb8},
      {"not acsp", {bad_magic, std::nullopt}, PixelLayout::Rgb8},
      {"random bytes", {std::vector<std::uint8_t>(500, 0x41), std::nullopt}, PixelLayout::Rgb8},
      {"colour profile on grey", {adobe, std::nullopt}, PixelLayout::Gray8},
      {"grey profile on colour", {colour_profiles::gray_gamma(1.0), std::nullopt}, PixelLayout::Rgb8},
      {"CMYK profile on RGB", {colour_profiles::cmyk(), std::nullopt}, PixelLayout::Rgb8},
      {"PQ", {{}, Nclx{9, 16}}, PixelLayout::Rgb16},
      {"HLG", {{}, Nclx{9, 18}}, PixelLayout::Rgb8},
      {"unknown primaries", {{}, Nclx{200, 13}}, PixelLayout::Rgb8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedImage img = samples8(PixelLayout::Rgb8);
    // The 24 bytes of eight RGB pixels are relabelled as 24 grey pixels, so width, layout and data
    // size still agree.
    if (c.layout == PixelLayout::Gray8) {
      img.layout = PixelLayout::Gray8;
      img.width = static_cast<std::uint32_t>(img.data.size());
    } else if (c.layout == PixelLayout::Rgb16) {
      img = samples16(PixelLayout::Rgb16);
    }
    const DecodedImage before = img;
    const auto note = image::colour::to_srgb(img, c.colour);
    ASSERT_TRUE(note.has_value());
    EXPECT_FALSE(note->empty());
    EXPECT_EQ(img.data, before.data);
  }
}

// The flag given to make says which way ink is stored: false means 0 is no ink, true means 255 is
// no ink.
TEST(Colour, CmykProfileConvertsInkToSrgb) {
  const auto profile = colour_profiles::cmyk();
  ASSERT_FALSE(profile.empty());
  auto plain = image::colour::CmykToSrgb::make(profile, false);
  auto inverted = image::colour::CmykToSrgb::make(profile, true);
  ASSERT_TRUE(plain) << plain.error();
  ASSERT_TRUE(inverted) << inverted.error();
  // No ink is paper white; full black ink is near black; full cyan is a blue-green.
  const std::uint8_t ink[] = {0, 0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 0};
  std::uint8_t rgb[9];
  // The count is in pixels: twelve ink bytes go in and nine RGB bytes come out.
  plain->run(ink, rgb, 3);
  EXPECT_GE(rgb[0], 235);
  EXPECT_GE(rgb[1], 235);
  EXPECT_GE(rgb[2], 235);
  EXPECT_LE(std::max({rgb[3], rgb[4], rgb[5]}), 70);
  EXPECT_LT(rgb[6], 80);
  EXPECT_GT(rgb[7], 120);
  EXPECT_GT(rgb[8], 180);
  std::uint8_t adobe_ink[12];
  for (int i = 0; i < 12; ++i) adobe_ink[i] = static_cast<std::uint8_t>(255 - ink[i]);
  std::uint8_t rgb2[9];
  inverted->run(adobe_ink, rgb2, 3);
  // Complemented ink read with the inverted flag is the same amount of ink, so the results must
  // match exactly rather than nearly.
  EXPECT_EQ(std::memcmp(rgb, rgb2, 9), 0);
  // An RGB profile cannot describe ink, so make must refuse it.
  EXPECT_FALSE(image::colour::CmykToSrgb::make(colour_profiles::adobe_rgb(), false));
}

// Converts the same pixels as one large image and as 600 single rows, and wants identical bytes. A
// band that started at the wrong row, or skipped or repeated one, would show up here.
TEST(Colour, LargeImagesConvertedInBandsMatchOneRowAtATime) {
  const SourceColour colour{colour_profiles::adobe_rgb(), std::nullopt};
  DecodedImage big;
  big.width = 1024;
  big.height = 600;  // above the size split into bands
  big.layout = PixelLayout::Rgba8;
  big.data.resize(big.pixel_count() * 4);
  // The cast keeps the low byte, which gives varied colours and alpha: i = 1 gives 7919 >> 3 =
  // 989, stored as 221.
  for (std::size_t i = 0; i < big.data.size(); ++i) big.data[i] = static_cast<std::uint8_t>((i * 7919) >> 3);
  // Copied before the conversion, since the rows must start from the unconverted pixels.
  DecodedImage rows = big;
  ASSERT_EQ(image::colour::to_srgb(big, colour), std::nullopt);
  for (std::uint32_t y = 0; y < rows.height; ++y) {
    DecodedImage row;
    row.width = rows.width;
    row.height = 1;
    row.layout = rows.layout;
    row.data.assign(rows.data.begin() + y * rows.row_bytes(), rows.data.begin() + (y + 1) * rows.row_bytes());
    ASSERT_EQ(image::colour::to_srgb(row, colour), std::nullopt);
    std::copy(row.data.begin(), row.data.end(), rows.data.begin() + y * rows.row_bytes());
  }
  EXPECT_EQ(big.data, rows.data);
}
