// GIF reading: frames one at a time as RGBA rectangles, and the first frame on the screen.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <tuple>

#include "image/decoders/decoders.hpp"
#include "image/decoders/gif_reader.hpp"
#include "support/gif_fixtures.hpp"

namespace {

using gif_fixtures::Bytes;
using gif_fixtures::FrameSpec;
using gif_fixtures::GifSpec;
using gif_fixtures::solid;
using image::gif::Disposal;
using image::gif::Reader;

// All 64 bits set, the largest byte limit that can be given, so size never refuses a frame in the
// tests that are not about the limit.
constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};

// A palette of 16 distinct colours: index i is (i*16, 255-i*16, i).
std::vector<gif_fixtures::Rgb> palette16() {
  std::vector<gif_fixtures::Rgb> p;
  for (int i = 0; i < 16; ++i) {
    p.push_back({static_cast<std::uint8_t>(i * 16), static_cast<std::uint8_t>(255 - i * 16), static_cast<std::uint8_t>(i)});
  }
  return p;
}

// The opaque RGBA pixel that index i of palette16 must decode to: index 3 gives (48, 207, 3, 255).
// For i from 0 to 15 each component fits a byte.
std::array<std::uint8_t, 4> rgba16(int i) {
  return {static_cast<std::uint8_t>(i * 16), static_cast<std::uint8_t>(255 - i * 16), static_cast<std::uint8_t>(i), 255};
}

// Samples are packed rows of four bytes a pixel, with no padding. In a frame 6 wide, (5, 4) starts
// at (4 * 6 + 5) * 4 = 116. Nothing checks the range, so x and y must lie inside the frame.
std::array<std::uint8_t, 4> pixel(const std::vector<std::uint8_t>& samples, std::size_t width, std::size_t x,
                                  std::size_t y) {
  const std::uint8_t* p = samples.data() + (y * width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// Each read has three outcomes: an error, success with an empty optional at the end of the frames,
// or success with a frame. The loop stops on the first two, and an error also fails the test that
// called.
std::vector<image::gif::Frame> read_all(const Bytes& bytes) {
  auto reader = Reader::open(bytes);
  EXPECT_TRUE(reader) << reader.error();
  std::vector<image::gif::Frame> frames;
  for (;;) {
    auto f = reader->next_frame(kNoLimit);
    EXPECT_TRUE(f) << f.error();
    if (!f || !*f) break;
    frames.push_back(std::move(**f));
  }
  return frames;
}

TEST(GifReader, FramesKeepTheirRectangleTimingDisposalAndPalette) {
  GifSpec anim;
  anim.width = 6;
  anim.height = 5;
  anim.global_palette = palette16();
  FrameSpec a = solid(0, 0, 6, 5, 3);
  a.delay = 7;
  a.disposal = 1;
  FrameSpec b = solid(2, 1, 3, 2, 0);
  // Two rows of three, 1 2 9 above 4 5 6, so the transparent index 9 sits at (2, 0).
  b.indices = {1, 2, 9, 4, 5, 6};
  // The largest value of the 16-bit delay field; it must come through unclipped.
  b.delay = 65535;
  b.disposal = 2;
  b.transparent = 9;
  b.local_palette = palette16();
  std::reverse(b.local_palette.begin(), b.local_palette.end());  // index i is global 15-i
  FrameSpec c = solid(5, 4, 1, 1, 15);
  c.disposal = 3;
  FrameSpec d = solid(0, 0, 2, 2, 8);
  d.control = false;  // no control block: no delay, no disposal, opaque
  anim.frames = {a, b, c, d};

  const auto frames = read_all(gif_fixtures::encode(anim));
  ASSERT_EQ(frames.size(), 4u);
  struct Expect {
    std::uint32_t left, top, width, height;
    std::uint16_t delay;
    Disposal disposal;
  };
  const Expect expect[] = {{0, 0, 6, 5, 7, Disposal::Keep},
                           {2, 1, 3, 2, 65535, Disposal::Background},
                           {5, 4, 1, 1, 0, Disposal::Previous},
                           {0, 0, 2, 2, 0, Disposal::Unspecified}};
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].left, expect[i].left);
    EXPECT_EQ(frames[i].top, expect[i].top);
    EXPECT_EQ(frames[i].width, expect[i].width);
    EXPECT_EQ(frames[i].height, expect[i].height);
    EXPECT_EQ(frames[i].delay, expect[i].delay);
    EXPECT_EQ(frames[i].disposal, expect[i].disposal);
    // Samples cover the frame's own rectangle and not the screen: the second frame has 3 * 2 * 4 =
    // 24 bytes, though the screen would need 120.
    EXPECT_EQ(frames[i].samples.size(), std::size_t{expect[i].width} * expect[i].height * 4);
  }
  EXPECT_EQ(pixel(frames[0].samples, 6, 5, 4), rgba16(3));
  // The local palette wins over the global one; the transparent index gives alpha 0.
  EXPECT_EQ(pixel(frames[1].samples, 3, 0, 0), rgba16(14));
  // Pixel (2, 1) holds index 6, which the reversed local table maps to global colour 15 - 6 = 9.
  EXPECT_EQ(pixel(frames[1].samples, 3, 2, 1), rgba16(9));
  EXPECT_EQ(pixel(frames[1].samples, 3, 2, 0)[3], 0);
  // Transparency belongs to one frame only.
  EXPECT_EQ(pixel(frames[3].samples, 2, 1, 1), rgba16(8));
}

TEST(GifReader, InterlacedRowsComeOutInDisplayOrder) {
  // GIF interlacing stores every 8th row from 0, every 8th from 4, every 4th from 2, then every
  // 2nd from 1. Height 9 is thus stored as rows 0, 8, 4, 2, 6, 1, 3, 5, 7. Heights 1 and 2 leave
  // some passes without rows, which must not shift the others.
  for (std::uint16_t height : {1, 2, 5, 9, 16}) {
    SCOPED_TRACE(height);
    GifSpec anim;
    anim.width = 2;
    anim.height = height;
    anim.global_palette = palette16();
    FrameSpec f = solid(0, 0, 2, height, 0);
    f.interlaced = true;
    // Row y is filled with index y, so a misplaced row shows by its colour. The tallest case, 16
    // rows, uses up the palette exactly.
    for (std::uint16_t y = 0; y < height; ++y) f.indices[y * 2] = f.indices[y * 2 + 1] = static_cast<std::uint8_t>(y);
    anim.frames = {f};
    const auto frames = read_all(gif_fixtures::encode(anim));
    ASSERT_EQ(frames.size(), 1u);
    for (std::uint16_t y = 0; y < height; ++y) EXPECT_EQ(pixel(frames[0].samples, 2, 1, y), rgba16(y)) << "row " << y;
  }
}

// The indexed read gives the same frame as the RGBA one: indices in display order and the
// colour each stands for, the transparent index clear and indices past the table black.
TEST(GifReader, IndexedFramesMatchTheirRgba) {
  GifSpec anim;
  anim.width = 3;
  anim.height = 9;
  anim.global_palette = palette16();
  FrameSpec f = solid(0, 0, 3, 9, 0);
  f.interlaced = true;
  f.transparent = 5;
  // 7 and 16 share no factor, so 16 pixels in a row take 16 different indices, and a shifted or
  // swapped row is noticed. The transparent index 5 falls on pixels 3 and 19 (3 * 7 = 21, 21 % 16
  // = 5).
  for (std::size_t i = 0; i < f.indices.size(); ++i) f.indices[i] = static_cast<std::uint8_t>((i * 7) % 16);
  f.indices[4] = 200;  // past the 16 colours
  anim.frames = {f, solid(1, 2, 2, 1, 9)};
  const Bytes bytes = gif_fixtures::encode(anim);
  const auto rgba = read_all(bytes);
  // A second reader starts at the first frame again, as the one inside read_all has run to the
  // end.
  auto reader = Reader::open(bytes);
  ASSERT_TRUE(reader);
  for (const auto& expected : rgba) {
    auto next = reader->next_indexed_frame(kNoLimit);
    ASSERT_TRUE(next && *next);
    const auto& got = **next;
    // The indexed read leaves the RGBA samples empty; indices and colours together carry the
    // picture.
    EXPECT_TRUE(got.frame.samples.empty());
    EXPECT_EQ(std::tie(got.frame.left, got.frame.top, got.frame.width, got.frame.height),
              std::tie(expected.left, expected.top, expected.width, expected.height));
    ASSERT_EQ(got.indices.size() * 4, expected.samples.size());
    for (std::size_t i = 0; i < got.indices.size(); ++i) {
      // Looking up each index must give the very bytes of the RGBA read. Index 200 is looked up
      // too, so the colour table has to reach past the 16 palette entries.
      EXPECT_EQ(0, std::memcmp(got.colours[got.indices[i]].data(), expected.samples.data() + i * 4, 4)) << i;
    }
  }
  EXPECT_EQ(rgba[0].samples[4 * 4 + 3], 255);  // index 200: opaque black
  auto end = reader->next_indexed_frame(kNoLimit);
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

TEST(GifReader, AFrameIsReadAgainFromItsOffsetInMemoryAndInAFile) {
  GifSpec anim;
  anim.width = 4;
  anim.height = 4;
  anim.global_palette = palette16();
  FrameSpec big = solid(0, 0, 4, 4, 3);
  big.transparent = 3;  // the control block before the frame must be read again too
  anim.frames = {solid(0, 0, 4, 4, 1), big, solid(1, 1, 2, 3, 7), solid(0, 0, 1, 1, 2)};
  const Bytes bytes = gif_fixtures::encode(anim);
  std::FILE* file = std::tmpfile();
  ASSERT_TRUE(file);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  // Writing left the position at the end. C also requires a repositioning or a flush between
  // writing to a stream and reading from it.
  std::rewind(file);
  for (const bool from_file : {false, true}) {
    SCOPED_TRACE(from_file ? "file" : "memory");
    auto reader = from_file ? Reader::open(file) : Reader::open(bytes);
    ASSERT_TRUE(reader) << reader.error();
    std::vector<std::uint64_t> offsets;
    std::vector<image::gif::IndexedFrame> first;
    image::gif::IndexedFrame frame;
    for (;;) {
      // Taken before the read, so offsets[i] lies ahead of frame i and of the control block that
      // belongs to it. The last entry marks the place where no frame follows.
      offsets.push_back(reader->offset());
      auto more = reader->read_indexed_frame(frame, kNoLimit);
      ASSERT_TRUE(more) << more.error();
      if (!*more) break;
      // A copy, because the next read overwrites the same buffer.
      first.push_back(frame);
    }
    ASSERT_EQ(first.size(), 4u);
    // Backwards, then forwards from the middle, reusing one buffer as the caller does.
    for (const std::size_t i : {2u, 1u, 0u, 1u, 2u, 3u}) {
      // The reader has just met the end of the frames on the first round, so seeking must also
      // clear that state.
      ASSERT_TRUE(reader->seek(offsets[i]));
      auto again = reader->read_indexed_frame(frame, kNoLimit);
      ASSERT_TRUE(again && *again) << i;
      // The frames differ in size: going from the third to the second, the buffer grows from 6 to
      // 16 indices, and back again later. Equality shows that nothing of the previous frame stays
      // behind.
      EXPECT_EQ(frame.indices, first[i].indices) << i;
      EXPECT_EQ(frame.colours, first[i].colours) << i;
      EXPECT_EQ(std::tie(frame.frame.left, frame.frame.top, frame.frame.width, frame.frame.height),
                std::tie(first[i].frame.left, first[i].frame.top, first[i].frame.width, first[i].frame.height));
    }
    EXPECT_EQ(first[1].colours[3][3], 0) << "transparent index";
    // The loop above finished on the last frame, so reading on from there must report the end
    // again.
    auto end = reader->read_indexed_frame(frame, kNoLimit);
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
  }
  std::fclose(file);
}

// Data that stops between records counts as a normal end, unlike data that stops inside a frame,
// which is an error in BrokenInputGivesErrorTexts.
TEST(GifReader, EndOfDataWithoutTrailerEndsTheFrames) {
  GifSpec anim;
  anim.frames = {solid(0, 0, 1, 1, 1), solid(0, 0, 1, 1, 0)};
  anim.trailer = false;
  EXPECT_EQ(read_all(gif_fixtures::encode(anim)).size(), 2u);
}

TEST(GifReader, FrameOverTheLimitIsRefusedBeforeDecoding) {
  GifSpec anim;
  anim.width = 100;
  anim.height = 100;
  anim.frames = {solid(0, 0, 100, 50, 1)};
  const Bytes bytes = gif_fixtures::encode(anim);
  auto reader = Reader::open(bytes);
  ASSERT_TRUE(reader);
  // 100 * 50 pixels of 4 bytes need 20000, one more than allowed. The frame's rectangle is what
  // counts, not the 100x100 screen.
  auto f = reader->next_frame(19'999);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error(), "frame of 100x50 needs 20000 bytes, more than the decoder's limit of 19999 bytes");
}

TEST(GifReader, BrokenInputGivesErrorTexts) {
  GifSpec one;
  one.width = 8;
  one.height = 8;
  one.frames = {solid(0, 0, 8, 8, 1)};
  const Bytes good = gif_fixtures::encode(one);
  // Drops the trailer and the three bytes before it, so the data ends within the frame.
  Bytes cut_in_frame(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() - 4));
  // The signature takes 6 bytes and the screen descriptor 7, so 9 bytes end inside the descriptor.
  Bytes cut_in_header(good.begin(), good.begin() + 9);
  Bytes stray_record = good;
  stray_record[good.size() - 1] = 'x';  // the trailer
  // The global table's flag cleared and its two entries taken out.
  Bytes no_palette = good;
  // Byte 10 is the descriptor's packed field, whose top bit announces the global table. The table
  // begins at byte 13 and has 2 * 3 = 6 bytes; left in place, they would be read as records.
  no_palette[10] &= 0x7f;
  no_palette.erase(no_palette.begin() + 13, no_palette.begin() + 19);

  struct Case {
    const char* name;
    Bytes bytes;
    std::string error;
  };
  const Case cases[] = {
      {"cut inside the frame", cut_in_frame, "unexpected end of data"},
      {"cut inside the screen descriptor", cut_in_header, "unexpected end of data"},
      {"stray byte between records", stray_record, "Wrong record type detected"},
      {"no colour table at all", no_palette, "frame has no colour table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    // The failure may come from open or from a later frame, and whichever comes first is kept. If
    // neither fails, the text stays empty and the comparison below fails.
    if (auto reader = Reader::open(c.bytes); !reader) {
      error = reader.error();
    } else {
      for (;;) {
        auto f = reader->next_frame(kNoLimit);
        if (!f) {
          error = f.error();
          break;
        }
        if (!*f) break;
      }
    }
    EXPECT_EQ(error, c.error);
  }
}

TEST(GifFirstFrame, SitsOnTheScreenWithTransparentSurroundings) {
  GifSpec anim;
  anim.width = 5;
  anim.height = 4;
  anim.global_palette = palette16();
  FrameSpec first = solid(1, 2, 3, 2, 6);
  first.transparent = 7;
  // With the frame at (1, 2), this pixel lands on the screen at (2, 3), the hole checked below.
  first.indices[4] = 7;  // (1, 1) inside the frame
  // The second frame would cover the whole screen with index 2, so drawing it by mistake would
  // change every pixel.
  anim.frames = {first, solid(0, 0, 5, 4, 2)};

  auto img = image::decoders::decode_gif_first_frame(gif_fixtures::encode(anim));
  ASSERT_TRUE(img) << img.error();
  EXPECT_EQ(img->width, 5u);
  EXPECT_EQ(img->height, 4u);
  EXPECT_EQ(img->layout, image::PixelLayout::Rgba8);
  for (std::size_t y = 0; y < 4; ++y) {
    for (std::size_t x = 0; x < 5; ++x) {
      const bool inside = x >= 1 && x < 4 && y >= 2;
      const bool hole = x == 2 && y == 3;
      // The hole and the surroundings must be zero in all four bytes: a transparent pixel does not
      // keep the colour of its palette entry.
      const auto expected = inside && !hole ? rgba16(6) : std::array<std::uint8_t, 4>{0, 0, 0, 0};
      EXPECT_EQ(pixel(img->data, 5, x, y), expected) << x << "," << y;
    }
  }
}

TEST(GifFirstFrame, FramePastTheScreenEdgeIsCut) {
  GifSpec anim;
  anim.width = 3;
  anim.height = 3;
  anim.global_palette = palette16();
  // A 4x4 frame at (2, 1) on a 3x3 screen: only column 2 in rows 1 and 2 is visible. The checks
  // below take one visible pixel, one to its left and one above the frame.
  anim.frames = {solid(2, 1, 4, 4, 5)};
  auto img = image::decoders::decode_gif_first_frame(gif_fixtures::encode(anim));
  ASSERT_TRUE(img) << img.error();
  EXPECT_EQ(pixel(img->data, 3, 2, 2), rgba16(5));
  EXPECT_EQ(pixel(img->data, 3, 1, 2)[3], 0);
  EXPECT_EQ(pixel(img->data, 3, 2, 0)[3], 0);
}

// Two different refusals: a sound screen with no frame to put on it, and a screen with no area,
// whose frame cannot help.
TEST(GifFirstFrame, FileWithoutFramesOrScreenFails) {
  GifSpec empty;
  empty.width = 4;
  empty.height = 4;
  auto none = image::decoders::decode_gif_first_frame(gif_fixtures::encode(empty));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "the file contains no frames");

  GifSpec zero;
  zero.width = 0;
  zero.height = 4;
  zero.frames = {solid(0, 0, 1, 1, 1)};
  auto flat = image::decoders::decode_gif_first_frame(gif_fixtures::encode(zero));
  ASSERT_FALSE(flat);
  EXPECT_EQ(flat.error(), "logical screen has zero size (0x4)");
}

// Found by fuzzing: a frame of width 0 gave the copy a null source (caught by UBSan); it
// decodes to the bare screen.
TEST(GifDecoder, AnEmptyFirstFrameLeavesTheScreenBlank) {
  const Bytes gif = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x0d, 0x00, 0x04, 0x00, 0xf0, 0x00, 0x00, 0x00, 0x80,
                     0x00, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x01, 0x00, 0x2c, 0x00, 0x00,
                     0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04,
                     0x04, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x02, 0x04, 0x8c, 0xf3, 0x53, 0x57, 0x00,
                     0x3b};
  auto img = image::decoders::decode_gif_first_frame(gif);
  // A refusal is accepted as well, provided it carries a text; the checks below apply only when an
  // image comes back.
  if (!img) {
    EXPECT_FALSE(img.error().empty());
    return;
  }
  EXPECT_EQ(img->width, 13u);
  EXPECT_EQ(img->height, 4u);
  // All bytes zero is transparent black, the same blank that surrounds a frame smaller than its
  // screen.
  for (std::uint8_t v : img->data) EXPECT_EQ(v, 0);
}

}  // namespace
