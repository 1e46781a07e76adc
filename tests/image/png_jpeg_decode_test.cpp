// PNG and JPEG sources: every PNG colour type and depth, JPEG grey/RGB/CMYK, and refusals.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstring>
#include <zlib.h>

#include "image/decoders/decoders.hpp"
#include "support/fixtures.hpp"

using image::PixelLayout;

namespace {

// Feeds PNG and JPEG byte streams built in memory to decode_png and decode_jpeg, then checks the
// layout, size and samples that come back, or that an error does. Expected PNG samples are
// recomputed with pattern, so its formula has to stay in step with what fixtures::png writes.
// Damaged inputs are made by cutting or patching a good file, or by writing a header by hand.
// ASSERT guards a result before it is dereferenced, since EXPECT would let the test run on.
unsigned pattern(unsigned x, unsigned y, unsigned c, unsigned maxv) { return (x * 7 + y * 13 + c * 29) % (maxv + 1); }

// The index counts 16-bit samples, not bytes, and the value is read in the machine's own byte
// order. Copying avoids a misaligned read from the byte buffer.
std::uint16_t sample16(const image::DecodedImage& img, std::size_t index) {
  std::uint16_t v;
  std::memcpy(&v, img.data.data() + index * 2, 2);
  return v;
}

}  // namespace

TEST(PngDecode, EveryColourTypeAndDepth) {
  struct Case {
    int color_type, depth;
    bool trns;
    PixelLayout want;
  } cases[] = {
      {0, 1, false, PixelLayout::Gray8},   {0, 2, false, PixelLayout::Gray8},  {0, 4, false, PixelLayout::Gray8},
      {0, 8, false, PixelLayout::Gray8},   {0, 16, false, PixelLayout::Gray16}, {0, 8, true, PixelLayout::GrayAlpha8},
      {0, 16, true, PixelLayout::GrayAlpha16}, {2, 8, false, PixelLayout::Rgb8}, {2, 16, false, PixelLayout::Rgb16},
      {2, 8, true, PixelLayout::Rgba8},    {2, 16, true, PixelLayout::Rgba16}, {3, 1, false, PixelLayout::Rgb8},
      {3, 2, false, PixelLayout::Rgb8},    {3, 4, false, PixelLayout::Rgb8},   {3, 8, false, PixelLayout::Rgb8},
      {3, 8, true, PixelLayout::Rgba8},    {4, 8, false, PixelLayout::GrayAlpha8}, {4, 16, false, PixelLayout::GrayAlpha16},
      {6, 8, false, PixelLayout::Rgba8},   {6, 16, false, PixelLayout::Rgba16},
  };
  const unsigned w = 13, h = 5;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.color_type << " depth " << c.depth << " trns " << c.trns);
    const auto png = fixtures::png(w, h, c.color_type, c.depth, c.trns);
    auto img = image::decoders::decode_png(png);
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->layout, c.want);
    EXPECT_EQ(img->width, w);
    EXPECT_EQ(img->height, h);
    ASSERT_EQ(img->data.size(), w * h * image::bytes_per_pixel(c.want));

    const unsigned maxv = (1u << c.depth) - 1;
    // Here the pattern sum is 21 + 26 = 47, which wraps to 1, 3 and 15 at depths 1, 2 and 4, each
    // the maximum, and stays 47 at depth 8.
    const unsigned x = 3, y = 2;
    const std::size_t px = y * w + x;
    const std::size_t ch = image::channels(c.want);
    if (c.color_type == 3) {
      const unsigned i = pattern(x, y, 0, maxv);
      // Palette colours follow from the index modulo 256: index 47 gives 203, 250 and 235, the
      // middle one because 255 - 517 wraps.
      EXPECT_EQ(img->data[px * ch + 0], static_cast<std::uint8_t>(i * 37));
      EXPECT_EQ(img->data[px * ch + 1], static_cast<std::uint8_t>(255 - i * 11));
      EXPECT_EQ(img->data[px * ch + 2], static_cast<std::uint8_t>(i * 5));
      if (c.trns) {
        EXPECT_EQ(img->data[px * ch + 3], i == 0 ? 0 : i == 1 ? 128 : 255);
      }
    } else if (c.depth == 16) {
      EXPECT_EQ(sample16(*img, px * ch), pattern(x, y, 0, maxv));
    } else {
      // Low depths are stretched to the full byte range, so 15 at depth 4 becomes 255, while depth
      // 8 is unchanged. Only the first channel is compared.
      EXPECT_EQ(img->data[px * ch], pattern(x, y, 0, maxv) * 255 / maxv);
    }
  }
}

TEST(PngDecode, TransparentColourKeyBecomesAlphaZero) {
  // Grey 0 is the key; the pixel at (0,0) has grey 0.
  auto img = image::decoders::decode_png(fixtures::png(4, 4, 0, 8, true));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->data[0], 0);
  EXPECT_EQ(img->data[1], 0);
  EXPECT_EQ(img->data[3], 255);  // (1,0) has grey 7: opaque
}

TEST(PngDecode, HugeHeaderIsRefusedWithoutAllocating) {
  // A valid signature and IHDR declaring 60000 x 60000 RGB, then nothing.
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  const std::uint8_t ihdr[] = {0, 0, 0xEA, 0x60, 0, 0, 0xEA, 0x60, 8, 2, 0, 0, 0};
  png.insert(png.end(), ihdr, ihdr + sizeof ihdr);
  // A PNG chunk's CRC covers its type and data but not its length, hence the start at offset 12.
  // It must match, or the file could be refused for a bad checksum before its size matters.
  const std::uint32_t crc = static_cast<std::uint32_t>(crc32(crc32(0, png.data() + 12, 4), ihdr, sizeof ihdr));
  for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<std::uint8_t>(crc >> s));
  auto img = image::decoders::decode_png(png);
  ASSERT_FALSE(img);
  // The dimensions in the message show that the size caused the refusal, not the missing image
  // data.
  EXPECT_NE(img.error().find("60000x60000"), std::string::npos) << img.error();
}

TEST(PngDecode, BrokenFilesEndInErrors) {
  const auto good = fixtures::png(32, 32, 6, 8);
  // 8 bytes leave only the signature, 20 stop inside IHDR, and 33 end exactly after it.
  for (std::size_t cut : {8ul, 20ul, 33ul, good.size() / 2, good.size() - 24}) {
    std::vector<std::uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(cut));
    EXPECT_FALSE(image::decoders::decode_png(truncated)) << cut;
  }
  auto flipped = good;
  flipped[40] ^= 0xff;  // inside IDAT: CRC mismatch on a critical chunk
  EXPECT_FALSE(image::decoders::decode_png(flipped));
}

TEST(JpegDecode, GreyAndColour) {
  auto grey = image::decoders::decode_jpeg(fixtures::jpeg(33, 17, 1));
  ASSERT_TRUE(grey) << grey.error();
  EXPECT_EQ(grey->layout, PixelLayout::Gray8);
  EXPECT_EQ(grey->data.size(), 33u * 17u);
  // Pixel (10,5) is expected to be 30 + 10 = 40; the tolerance allows for JPEG loss.
  EXPECT_NEAR(grey->data[5 * 33 + 10], (10 * 3 + 5 * 2) & 255, 6);

  auto rgb = image::decoders::decode_jpeg(fixtures::jpeg(33, 17, 3));
  ASSERT_TRUE(rgb) << rgb.error();
  EXPECT_EQ(rgb->layout, PixelLayout::Rgb8);
  EXPECT_EQ(rgb->data.size(), 33u * 17u * 3);
}

TEST(JpegDecode, AdobeCmykBecomesRgb) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  // With a null buffer and zero size libjpeg allocates the output itself, and the caller has to
  // free it.
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = 16;
  c.image_height = 16;
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  // The defaults depend on the input colour space, so that has to be set first.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 100, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<std::uint8_t> row(16 * 4);
  for (int x = 0; x < 16; ++x) {  // Adobe CMYK is stored inverted: this is magenta
    row[x * 4] = 255, row[x * 4 + 1] = 0, row[x * 4 + 2] = 255, row[x * 4 + 3] = 255;
  }
  while (c.next_scanline < 16) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  // Finishing flushes the last bytes and settles mem and size, so the copy below has to wait for
  // it.
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<std::uint8_t> bytes(mem, mem + size);
  std::free(mem);

  auto img = image::decoders::decode_jpeg(bytes);
  ASSERT_TRUE(img) << img.error();
  EXPECT_EQ(img->layout, PixelLayout::Rgb8);
  EXPECT_NEAR(img->data[0], 255, 3);
  EXPECT_NEAR(img->data[1], 0, 3);
  EXPECT_NEAR(img->data[2], 255, 3);
}

TEST(JpegDecode, BrokenFilesEndInErrors) {
  const auto good = fixtures::jpeg(64, 64, 3);
  for (std::size_t cut : {3ul, 10ul, 100ul}) {
    std::vector<std::uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(cut));
    auto img = image::decoders::decode_jpeg(truncated);
    EXPECT_FALSE(img) << cut;
  }
  // A header claiming 65000 x 65000 is refused by the allocation check.
  auto big = good;
  // The bound keeps i + 8, the last byte patched, inside the file. If no SOF0 is found the file
  // stays valid and the ASSERT_FALSE below fails.
  for (std::size_t i = 0; i + 8 < big.size(); ++i) {
    if (big[i] == 0xFF && big[i + 1] == 0xC0) {  // SOF0: length(2) precision(1) height(2) width(2)
      // 0xFDE8 is 65000, written high byte first.
      big[i + 5] = 0xFD, big[i + 6] = 0xE8, big[i + 7] = 0xFD, big[i + 8] = 0xE8;
      break;
    }
  }
  auto img = image::decoders::decode_jpeg(big);
  ASSERT_FALSE(img);
  EXPECT_NE(img.error().find("65000x65000"), std::string::npos) << img.error();
}
