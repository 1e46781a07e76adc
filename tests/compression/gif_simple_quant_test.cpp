// Animated GIF re-quantisation: structure kept, one global palette, limits and texts.
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "compression/gif/simple_quant.hpp"
#include "image/decoders/gif_reader.hpp"
#include "support/fixtures.hpp"
#include "support/gif_fixtures.hpp"

namespace {

using gif_fixtures::Bytes;
using gif_fixtures::FrameSpec;
using gif_fixtures::GifInfo;
using gif_fixtures::GifSpec;
using gif_fixtures::Rgb;
using gif_fixtures::solid;
namespace simple_quant = compression::gif::simple_quant;

// compress takes a path, not bytes, so the encoded animation goes through a file in a scratch
// directory that has to outlive the call.
Result<Bytes> run(const GifSpec& anim, std::uint8_t quality) {
  fixtures::ScratchDir dir;
  return simple_quant::compress(dir.write("in.gif", gif_fixtures::encode(anim)), quality);
}

// Decodes all frames with the project's own reader. Problems are added as non-fatal failures and
// the frames read so far are returned, so callers check the frame count before they index into the
// result.
std::vector<image::gif::Frame> frames_of(const Bytes& bytes) {
  std::vector<image::gif::Frame> frames;
  auto reader = image::gif::Reader::open(bytes);
  if (!reader) {
    ADD_FAILURE() << reader.error();
    return frames;
  }
  for (;;) {
    auto f = reader->next_frame(~std::uint64_t{0});
    if (!f) ADD_FAILURE() << f.error();
    // Two layers are tested: a failed read, already reported above, and a successful read holding
    // no frame, which is the normal end of the file. Both stop the loop, so an unreadable frame
    // can't make it spin.
    if (!f || !*f) return frames;
    frames.push_back(std::move(**f));
  }
}

// Distinct colours: index i of n spread over the cube.
std::vector<Rgb> spread_palette(int n) {
  // Red alone equals i, so the colours differ for any n up to 256. 97 is odd, so blue doesn't
  // repeat within 256 entries either. Entry 3 is (3, 252, 35), as 3 * 97 = 291 and 291 & 255 = 35.
  std::vector<Rgb> p;
  for (int i = 0; i < n; ++i) {
    p.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>((i * 97) & 255)});
  }
  return p;
}

// n & (n - 1) clears the lowest set bit, so nothing is left for a power of two: 16 & 15 is 0,
// while 12 & 11 is 8. The lower bound shuts out 0, which would pass the bit test, and 1, which is
// too small for a GIF colour table.
bool power_of_two(std::size_t n) { return n >= 2 && (n & (n - 1)) == 0; }

// The structure every output shares with its source, and what it always has.
void expect_same_structure(const GifInfo& source, const GifInfo& out) {
  EXPECT_EQ(out.width, source.width);
  EXPECT_EQ(out.height, source.height);
  // Checked against a fixed 0, which means looping forever, and not against the source, whose own
  // count may differ or be absent.
  EXPECT_EQ(out.loop_count, std::optional<int>(0));
  EXPECT_TRUE(power_of_two(out.global_palette.size())) << out.global_palette.size();
  // A fatal assertion leaves only this helper, not the test that called it. It is here so that the
  // loop below never indexes past the shorter list.
  ASSERT_EQ(out.frames.size(), source.frames.size());
  for (std::size_t i = 0; i < out.frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const auto& s = source.frames[i];
    const auto& o = out.frames[i];
    EXPECT_EQ(o.left, s.left);
    EXPECT_EQ(o.top, s.top);
    EXPECT_EQ(o.width, s.width);
    EXPECT_EQ(o.height, s.height);
    EXPECT_EQ(o.delay, s.delay);
    EXPECT_EQ(o.disposal, s.disposal);
    EXPECT_FALSE(o.local_palette);
    EXPECT_FALSE(o.interlaced);
  }
}

// Transparent source pixels are transparent in the output and opaque ones stay opaque.
void expect_same_alpha(const std::vector<image::gif::Frame>& a, const Bytes& out) {
  const auto b = frames_of(out);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i].samples.size(), b[i].samples.size());
    std::size_t differ = 0;
    // Samples are four bytes a pixel with alpha last, so p starts at 3 and steps by 4. Each pixel
    // is reduced to opaque or not at 128, and the two answers are compared; colours play no part.
    // One total per frame keeps a bad frame from printing a failure for each pixel.
    for (std::size_t p = 3; p < a[i].samples.size(); p += 4) differ += (a[i].samples[p] < 128) != (b[i].samples[p] < 128);
    EXPECT_EQ(differ, 0u) << "frame " << i;
  }
}

TEST(GifSimpleQuant, KeepsEveryFrameExactlyAndLoopsForever) {
  GifSpec anim;
  anim.width = 12;
  anim.height = 10;
  anim.global_palette = spread_palette(16);
  FrameSpec full = solid(0, 0, 12, 10, 0);
  for (std::size_t i = 0; i < full.indices.size(); ++i) full.indices[i] = static_cast<std::uint8_t>((i * 5) % 7);
  full.delay = 10;
  full.disposal = 1;
  FrameSpec local = solid(3, 2, 5, 4, 0);
  for (std::size_t i = 0; i < local.indices.size(); ++i) local.indices[i] = static_cast<std::uint8_t>(i % 16);
  local.local_palette = spread_palette(16);
  // The same sixteen colours numbered backwards: local index 0 is global colour 15. Reading this
  // frame through the global palette would give wrong colours, so the exact comparison below also
  // proves that the local table was used.
  std::reverse(local.local_palette.begin(), local.local_palette.end());
  // The output must not be interlaced, so the rows have to come back in plain top-to-bottom order
  // for the samples to match.
  local.interlaced = true;
  local.delay = 20;
  local.disposal = 2;
  FrameSpec middle = solid(0, 0, 12, 10, 0);  // holds all sixteen colours
  for (std::size_t i = 0; i < middle.indices.size(); ++i) middle.indices[i] = static_cast<std::uint8_t>(i % 16);
  middle.disposal = 3;
  FrameSpec bare = solid(7, 5, 4, 4, 9);
  // Without a control block the frame states no delay, disposal or transparency, and the output
  // must still inspect as having the same delay and disposal.
  bare.control = false;
  // A single pixel at the last column and row of the 12 x 10 screen, the smallest frame at the
  // furthest offset.
  FrameSpec corner = solid(11, 9, 1, 1, 15);
  corner.delay = 300;
  corner.disposal = 1;
  anim.frames = {full, local, middle, bare, corner};  // no loop extension: the source plays once

  const Bytes source = gif_fixtures::encode(anim);
  for (std::uint8_t quality : {100, 85, 60}) {
    // The cast matters: a std::uint8_t would be streamed as a character, not as a number.
    SCOPED_TRACE(int{quality});
    auto out = run(anim, quality);
    ASSERT_TRUE(out) << out.error();
    expect_same_structure(gif_fixtures::inspect(source), gif_fixtures::inspect(*out));
    // Below 100 only the structure is checked; exact pixels are asked of full quality alone.
    if (quality < 100) continue;
    // At full quality sixteen colours are kept exactly: every pixel comes back unchanged.
    const auto a = frames_of(source);
    const auto b = frames_of(*out);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].samples, b[i].samples) << "frame " << i;
  }
}

TEST(GifSimpleQuant, PaletteComesFromTheMiddleFrame) {
  // Frame k draws with its own four colours, each a step or two from the other frames' ones.
  const auto colour = [](std::size_t k, std::size_t i) {
    // i moves red by 64 and k moves red and blue by 1, so frames differ slightly but no two
    // entries are equal. For k = 2, i = 1 this is (74, 128, 42). The highest red is 3 * 64 + 8 + 4
    // = 204, so nothing wraps.
    return Rgb{static_cast<std::uint8_t>(i * 64 + 8 + k), 128, static_cast<std::uint8_t>(40 + k)};
  };
  // Odd and even counts pin down which frame is the middle one: n / 2 counted from 0, so frame 0
  // of one, frame 1 of two or three, and frame 2 of four or five.
  for (std::size_t n : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE(n);
    GifSpec anim;
    anim.width = 4;
    anim.height = 4;
    anim.global_palette.clear();
    for (std::size_t k = 0; k < n; ++k)
      for (std::size_t i = 0; i < 4; ++i) anim.global_palette.push_back(colour(k, i));
    anim.global_palette.resize(32, colour(0, 0));  // unused entries up to a table's size
    for (std::size_t k = 0; k < n; ++k) {
      FrameSpec f = solid(0, 0, 4, 4, 0);
      // Frame k uses only its own block of four entries, each for four pixels. Frame 2, for
      // instance, draws with indices 8 to 11.
      for (std::size_t i = 0; i < 16; ++i) f.indices[i] = static_cast<std::uint8_t>(k * 4 + i % 4);
      anim.frames.push_back(f);
    }
    auto out = run(anim, 85);
    ASSERT_TRUE(out) << out.error();
    const GifInfo info = gif_fixtures::inspect(*out);
    ASSERT_EQ(info.global_palette.size(), 4u);
    // Sets make the palette order irrelevant. As the table has exactly four entries, equality also
    // means that none of them is a repeat or a blend with a neighbouring frame's colour.
    std::set<std::tuple<int, int, int>> got, want;
    for (const Rgb& c : info.global_palette) got.insert({c.r, c.g, c.b});
    for (std::size_t i = 0; i < 4; ++i) {
      const Rgb c = colour(n / 2, i);
      want.insert({c.r, c.g, c.b});
    }
    EXPECT_EQ(got, want);
  }
}

TEST(GifSimpleQuant, AnAnimationThatChangesItsColoursKeepsThemInEveryFrame) {
  // A red, a green and a blue frame: a palette from the green one alone would paint all three green.
  const std::vector<Rgb> hues = {{220, 30, 40}, {30, 200, 60}, {40, 50, 210}};
  GifSpec anim;
  anim.width = 6;
  anim.height = 6;
  anim.global_palette.clear();
  // Four shades per hue, 6 apart in every channel. The smallest channel is 30 and loses at most
  // 18, so the subtraction stays above zero. Twelve entries result, padded below to 16 with a
  // repeat of the first.
  for (const Rgb& h : hues)
    for (int shade = 0; shade < 4; ++shade)
      anim.global_palette.push_back({static_cast<std::uint8_t>(h.r - shade * 6), static_cast<std::uint8_t>(h.g - shade * 6),
                                     static_cast<std::uint8_t>(h.b - shade * 6)});
  anim.global_palette.resize(16, anim.global_palette.front());
  for (std::size_t k = 0; k < hues.size(); ++k) {
    FrameSpec f = solid(0, 0, 6, 6, 0);
    for (std::size_t i = 0; i < f.indices.size(); ++i) f.indices[i] = static_cast<std::uint8_t>(k * 4 + i % 4);
    anim.frames.push_back(f);
  }
  auto out = run(anim, 75);
  ASSERT_TRUE(out) << out.error();
  const auto a = frames_of(gif_fixtures::encode(anim));
  const auto b = frames_of(*out);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i].samples.size(), b[i].samples.size());
    int worst = 0;
    // The bytes are promoted to int before the subtraction, so a negative difference survives
    // until std::abs. Alpha is included, so a pixel that turned transparent would fail too.
    for (std::size_t p = 0; p < a[i].samples.size(); ++p) worst = std::max(worst, std::abs(a[i].samples[p] - b[i].samples[p]));
    // 12 is two shade steps, which leaves room for merged shades but not for a lost hue: red 220
    // painted as green's 30 would be off by 190.
    EXPECT_LE(worst, 12) << "frame " << i;
  }
}

// 256 colours evenly spread: every colour counts, so the colour limit binds.
std::vector<Rgb> grid_palette() {
  // Red takes the low four bits of i and green the high four, each times 17 to span 0 to 255, so
  // each of the 256 pairs occurs once. Entry 37 is (85, 34, 51): 37 % 16 = 5, 37 / 16 = 2 and 37 *
  // 7 % 16 = 3.
  std::vector<Rgb> p;
  for (int i = 0; i < 256; ++i) {
    p.push_back({static_cast<std::uint8_t>(i % 16 * 17), static_cast<std::uint8_t>(i / 16 * 17),
                 static_cast<std::uint8_t>(i * 7 % 16 * 17)});
  }
  return p;
}

// 128 far-apart colours, each with a twin one step away: 128 entries reach high quality.
std::vector<Rgb> twin_palette() {
  // i is split into 8 reds, 4 greens and 4 blues, at least 34 apart. For i = 45 the base is (170,
  // 80, 80) and its twin has blue 81. The largest blue is 240, so adding 1 can't wrap. Merging
  // each pair costs one step in one channel and halves the count to 128.
  std::vector<Rgb> p;
  for (int i = 0; i < 128; ++i) {
    const Rgb base{static_cast<std::uint8_t>(i % 8 * 34), static_cast<std::uint8_t>(i / 8 % 4 * 80),
                   static_cast<std::uint8_t>(i / 32 * 80)};
    p.push_back(base);
    p.push_back({base.r, base.g, static_cast<std::uint8_t>(base.b + 1)});
  }
  return p;
}

TEST(GifSimpleQuant, PaletteSizeFollowsQualityAndTransparency) {
  // table and used are separate because a written table has a power-of-two size while transparency
  // takes one index from the colours: 255 used still needs a table of 256.
  struct Case {
    std::uint8_t quality;
    bool transparent;
    bool twins;             // which 256-colour middle frame
    std::size_t table;      // global table as written
    std::size_t used;       // most distinct indices in the frames, the transparent one included
  };
  const Case cases[] = {
      {255, false, false, 256, 256},  // above 100 counts as 100
      {100, true, false, 256, 255},  {85, true, false, 256, 255},
      {84, false, true, 128, 128},   {70, true, true, 128, 127},
      {69, false, false, 64, 64},    {60, true, false, 64, 63},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "quality " << int{c.quality} << (c.transparent ? " transparent" : " opaque"));
    // The middle frame holds 256 colours; with transparency the first frame has a hole.
    GifSpec anim;
    anim.width = 16;
    anim.height = 16;
    anim.global_palette = c.twins ? twin_palette() : grid_palette();
    FrameSpec all = solid(0, 0, 16, 16, 0);
    // Each of the 256 indices is used by exactly one pixel, so no colour outweighs another by its
    // pixel count.
    for (std::size_t i = 0; i < 256; ++i) all.indices[i] = static_cast<std::uint8_t>(i);
    FrameSpec edge = solid(0, 0, 16, 2, 17);
    // Pixel 3 is the only one with index 40. It is an ordinary colour in the opaque cases and the
    // hole in the transparent ones, so the drawing is the same in both.
    edge.indices[3] = 40;
    if (c.transparent) edge.transparent = 40;
    anim.frames = {edge, all, edge};

    auto out = run(anim, c.quality);
    ASSERT_TRUE(out) << out.error();
    const GifInfo info = gif_fixtures::inspect(*out);
    EXPECT_EQ(info.global_palette.size(), c.table);
    // The packed byte holds the table's flag and size only: no colour resolution, no sort flag.
    EXPECT_EQ((*out)[10], 0x80 | (std::bit_width(c.table) - 2));
    // Counts the indices that pixels really use, over all frames together, as they share one
    // table. This is an upper bound, because the table's size alone doesn't show how many entries
    // are needed.
    std::set<int> used;
    for (const auto& f : info.frames) used.insert(f.indices.begin(), f.indices.end());
    EXPECT_LE(used.size(), c.used);
    if (c.quality > 100) {
      EXPECT_EQ(used.size(), 256u);  // an opaque animation gets the extra colour
    }
    // Every frame must carry the same transparent index, including the middle one, which has no
    // hole; without transparency all of them report -1.
    for (const auto& f : info.frames) EXPECT_EQ(f.transparent, c.transparent ? info.frames[0].transparent : -1);
    if (c.transparent) {
      // The palette frame has no transparency: the last entry became black and marks it.
      const int t = info.frames[0].transparent;
      ASSERT_GE(t, 0);
      EXPECT_EQ(info.global_palette[static_cast<std::size_t>(t)], (Rgb{0, 0, 0}));
      EXPECT_EQ(info.frames[0].indices[3], t);
      // The middle frame is opaque but still declares t as transparent, so any pixel mapped to t,
      // even a black one, would become a hole.
      for (std::size_t i = 0; i < info.frames[1].indices.size(); ++i) EXPECT_NE(info.frames[1].indices[i], t);
    }
    expect_same_alpha(frames_of(gif_fixtures::encode(anim)), *out);
  }
}

TEST(GifSimpleQuant, TransparentPixelsStayTransparentAndOpaqueOnesStay) {
  // The three frames mark their holes with different indices, 5, 3 and 6, while the output must
  // settle on one index for all of them.
  FrameSpec a = solid(0, 0, 6, 6, 1);
  a.indices[7] = 5;
  a.transparent = 5;
  FrameSpec b = solid(1, 1, 4, 4, 2);
  b.indices[0] = 3;
  b.transparent = 3;
  FrameSpec c = solid(0, 0, 6, 6, 4);
  c.indices[35] = 6;
  c.transparent = 6;
  FrameSpec plain = solid(0, 0, 6, 6, 7);
  struct Case {
    const char* name;
    std::vector<FrameSpec> frames;
  };
  // The cases differ in what the middle frame offers: a hole of its own, no hole, or no hole and a
  // single colour. In the last two the need for a transparent entry can only be learnt from the
  // other frames.
  const Case cases[] = {
      {"holes in every frame", {a, b, c}},
      {"opaque middle frame", {a, plain, c}},
      {"middle frame of one colour only", {a, plain, plain}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    GifSpec anim;
    anim.width = 6;
    anim.height = 6;
    anim.global_palette = spread_palette(8);
    anim.frames = k.frames;
    for (std::uint8_t quality : {85, 60}) {
      auto out = run(anim, quality);
      ASSERT_TRUE(out) << out.error();
      const GifInfo info = gif_fixtures::inspect(*out);
      ASSERT_GE(info.frames[0].transparent, 0);
      for (const auto& f : info.frames) EXPECT_EQ(f.transparent, info.frames[0].transparent);
      expect_same_alpha(frames_of(gif_fixtures::encode(anim)), *out);
    }
  }
}

// What a viewer shows after each frame: every frame drawn over the screen in turn, its
// disposal applied before the next one.
std::vector<Bytes> composite(const Bytes& gif) {
  std::vector<Bytes> shown;
  auto reader = image::gif::Reader::open(gif);
  if (!reader) {
    ADD_FAILURE() << reader.error();
    return shown;
  }
  const std::size_t w = reader->screen_width(), h = reader->screen_height();
  Bytes canvas(w * h * 4, 0);
  for (const auto& f : frames_of(gif)) {
    // Taken before drawing, since a frame with disposal Previous must put back what was there
    // without it.
    const Bytes before = canvas;
    // Frames may reach past the screen, so both loops also stop at its edge; otherwise a wide
    // frame would spill into the next row and a tall one past the buffer.
    for (std::size_t y = 0; y < f.height && f.top + y < h; ++y) {
      for (std::size_t x = 0; x < f.width && f.left + x < w; ++x) {
        const std::uint8_t* px = f.samples.data() + (y * f.width + x) * 4;
        // A transparent pixel leaves the canvas as it is, so earlier frames show through.
        if (px[3] >= 128) std::copy_n(px, 4, canvas.data() + ((f.top + y) * w + f.left + x) * 4);
      }
    }
    // Recorded before the disposal, which affects only what the next frame is drawn over.
    shown.push_back(canvas);
    if (f.disposal == image::gif::Disposal::Previous) canvas = before;
    // Only the frame's own rectangle is cleared, clipped to the screen, and it is cleared to
    // transparent rather than to a background colour.
    if (f.disposal == image::gif::Disposal::Background) {
      for (std::size_t y = f.top; y < f.top + f.height && y < h; ++y) {
        for (std::size_t x = f.left; x < f.left + f.width && x < w; ++x) std::fill_n(canvas.data() + (y * w + x) * 4, 4, 0);
      }
    }
  }
  return shown;
}

TEST(GifSimpleQuant, EveryShownFrameLooksLikeTheSource) {
  // Full 16 x 16 frames drawn with 64 colours; index 255 marks holes where asked.
  auto full = [](int shift, int hole) {
    FrameSpec f = solid(0, 0, 16, 16, 0);
    // shift rotates the pattern without adding colours: with shift 40, pixel 30 gets index 70 % 64
    // = 6.
    for (std::size_t i = 0; i < 256; ++i) f.indices[i] = static_cast<std::uint8_t>((i + shift) % 64);
    if (hole >= 0) {
      f.transparent = 255;
      // Every seventh pixel, 37 of 256, becomes a hole. Index 255 lies outside the 64 drawn
      // colours, so none of them is lost to it.
      for (std::size_t i = 0; i < 256; i += 7) f.indices[i] = 255;
    }
    return f;
  };
  FrameSpec blank = solid(0, 0, 16, 16, 255);
  blank.transparent = 255;
  // Drawn with a single colour, so a palette taken from this middle frame alone could not serve
  // the 64 colours of the first frame.
  FrameSpec dot = solid(5, 5, 1, 1, 17);
  dot.disposal = 1;
  // Left in place by its disposal, so the full picture stays visible under both dots and is
  // compared in all three steps.
  FrameSpec first = full(0, 1);
  first.disposal = 1;
  struct Case {
    const char* name;
    std::vector<FrameSpec> frames;
  };
  // In the first two cases the middle frame has no opaque pixel, or just one, so the palette has
  // to draw on other frames. In the third it has all the colours but none of the holes.
  const Case cases[] = {
      {"fully transparent middle frame", {full(0, -1), blank, full(40, -1)}},
      {"middle frame of one small patch", {first, dot, dot}},
      {"opaque middle frame, holes elsewhere", {full(3, 1), full(0, -1), full(9, 1)}},
  };
  for (const Case& c : cases) {
    GifSpec anim;
    anim.width = 16;
    anim.height = 16;
    anim.global_palette = spread_palette(256);
    // Spreads the 64 drawn colours over the whole range in steps of 4, red 0 to 252. Left as they
    // were, entries 0 to 63 would cover only red 0 to 63.
    for (int k = 0; k < 64; ++k) {
      anim.global_palette[k] = {static_cast<std::uint8_t>(k * 4), static_cast<std::uint8_t>(255 - k * 4),
                                static_cast<std::uint8_t>((k * 97) & 255)};
    }
    anim.frames = c.frames;
    const auto want = composite(gif_fixtures::encode(anim));
    for (std::uint8_t quality : {85, 60}) {
      SCOPED_TRACE(testing::Message() << c.name << " at quality " << int{quality});
      auto out = run(anim, quality);
      ASSERT_TRUE(out) << out.error();
      const auto got = composite(*out);
      ASSERT_EQ(got.size(), want.size());
      // Quantised and dithered colours stray a little; a palette that does not fit strays far.
      const int tolerance = 64;
      for (std::size_t k = 0; k < got.size(); ++k) {
        std::size_t wrong = 0;
        for (std::size_t p = 0; p < got[k].size(); p += 4) {
          // A pixel that is shown in one and missing in the other counts once, and its colours are
          // not compared, as a missing pixel is all zeros.
          if (got[k][p + 3] != want[k][p + 3]) {
            ++wrong;
            continue;
          }
          for (int ch = 0; ch < 3; ++ch) wrong += std::abs(got[k][p + ch] - want[k][p + ch]) > tolerance;
        }
        EXPECT_EQ(wrong, 0u) << "frame " << k;
      }
    }
  }
}

// Finds the first image descriptor of a file written by gif_fixtures::encode.
std::size_t first_descriptor(const Bytes& b) {
  // The signature and screen descriptor take 13 bytes. If the flag 0x80 is set, a table of 3 <<
  // (size + 1) bytes follows: size 1 means 4 colours, 12 bytes. The file must hold an image
  // descriptor, because the search has no other end.
  std::size_t p = 13 + ((b[10] & 0x80) ? 3u << ((b[10] & 7) + 1) : 0u);
  while (b[p] == '!') {
    // Steps over the extension's introducer and label. Each sub-block is then skipped by its
    // length byte plus one, up to the zero length that closes the extension.
    p += 2;
    while (b[p] != 0) p += b[p] + 1u;
    ++p;
  }
  return p;
}

// Works on a copy, so the same source can serve several cases. Only the declared size changes; the
// compressed data still describes the original frame.
Bytes with_first_frame_size(Bytes b, std::uint16_t w, std::uint16_t h) {
  const std::size_t d = first_descriptor(b);
  // After the separator byte and four bytes of position come width and height, low byte first:
  // 4000 is 0x0FA0, stored as A0 then 0F.
  b[d + 5] = static_cast<std::uint8_t>(w & 255);
  b[d + 6] = static_cast<std::uint8_t>(w >> 8);
  b[d + 7] = static_cast<std::uint8_t>(h & 255);
  b[d + 8] = static_cast<std::uint8_t>(h >> 8);
  return b;
}

// The frames are one pixel each whatever the screen size, so limits on screen dimensions and frame
// count can be reached with small files.
GifSpec tiny_frames(std::uint16_t w, std::uint16_t h, std::size_t n) {
  GifSpec anim;
  anim.width = w;
  anim.height = h;
  for (std::size_t i = 0; i < n; ++i) anim.frames.push_back(solid(0, 0, 1, 1, static_cast<std::uint8_t>(i & 1)));
  return anim;
}

TEST(GifSimpleQuant, ALongAnimationReadAgainKeepsEveryFrameInOrder) {
  // Past the leading frames the first reading keeps (16 M pixels), frames are read from the
  // file again; each frame's own colour and rectangle must come back in its place.
  GifSpec anim;
  // Even frames have 2 M pixels and odd ones 1.2 M, so ten frames make 16 M and the last two go
  // beyond what the first reading keeps.
  anim.width = 2000;
  anim.height = 1000;
  // Colours far apart, and a quality that allows far more colours than are used: each frame
  // keeps its colour exactly.
  anim.global_palette.clear();
  // i is written in base 3, with its digits as red and green and the rest as blue. Entry 11 is
  // (254, 0, 255). The indices used, 0 to 11, all differ, so a frame that came back in the wrong
  // place would show the wrong colour.
  for (int i = 0; i < 16; ++i) {
    anim.global_palette.push_back({static_cast<std::uint8_t>(i % 3 * 127), static_cast<std::uint8_t>(i / 3 % 3 * 127),
                                   static_cast<std::uint8_t>(i / 9 * 255)});
  }
  for (int i = 0; i < 12; ++i) {
    const auto index = static_cast<std::uint8_t>(i);
    // Odd frames move with i, so a swapped rectangle shows as well. The furthest, frame 11, starts
    // at (110, 55) and ends at (1610, 855), inside the screen.
    anim.frames.push_back(i % 2 ? solid(static_cast<std::uint16_t>(10 * i), static_cast<std::uint16_t>(5 * i), 1500, 800, index)
                                : solid(0, 0, 2000, 1000, index));
  }
  const Bytes source = gif_fixtures::encode(anim);
  fixtures::ScratchDir dir;
  auto out = simple_quant::compress(dir.write("in.gif", source), 100);
  ASSERT_TRUE(out) << out.error();
  expect_same_structure(gif_fixtures::inspect(source), gif_fixtures::inspect(*out));
  const auto frames = frames_of(*out);
  ASSERT_EQ(frames.size(), 12u);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Rgb want = anim.global_palette[i];
    std::size_t wrong = 0;
    for (std::size_t p = 0; p < frames[i].samples.size(); p += 4) {
      wrong += frames[i].samples[p] != want.r || frames[i].samples[p + 1] != want.g || frames[i].samples[p + 2] != want.b;
    }
    EXPECT_EQ(wrong, 0u) << "frame " << i;
  }
}

TEST(GifSimpleQuant, LimitsAndBrokenFilesGiveTheirTexts) {
  const std::string many =
      "GIF has too many frames: 1001 (max: 1000). This prevents memory exhaustion. Consider using a video format "
      "for animations with this many frames.";
  GifSpec header_only;
  header_only.width = 5;
  header_only.height = 5;
  // One case keeps just the first 19 bytes of this. It expects the text about missing image data,
  // not the one about zero dimensions, so the order of those two checks matters.
  const Bytes zero_wide = gif_fixtures::encode(tiny_frames(0, 4, 1));
  GifSpec one = tiny_frames(4, 4, 1);
  // With one frame, the first frame is also the palette frame, so resizing it reaches the palette
  // step's error.
  const Bytes one_bytes = gif_fixtures::encode(one);
  GifSpec three = tiny_frames(4, 4, 3);
  // With three frames the palette frame is the second, so an empty first frame must fail later,
  // with the text for other frames.
  const Bytes three_bytes = gif_fixtures::encode(three);

  struct Case {
    std::string name;
    Bytes bytes;
    std::string error;  // empty: succeeds
  };
  // Limits are tested on both sides. An 8192 x 8192 screen at 4 bytes a pixel is 256 MB, so 8
  // frames are exactly the allowed 2048 MB and 9 make 2304 MB. The 4000 x 4000 frame needs
  // 64,000,000 bytes, over the decoder's 50,000,000.
  const Case cases[] = {
      {"1,000 frames", gif_fixtures::encode(tiny_frames(3, 3, 1000)), ""},
      {"1,001 frames", gif_fixtures::encode(tiny_frames(3, 3, 1001)), many},
      {"8,192 square screen, 8 frames", gif_fixtures::encode(tiny_frames(8192, 8192, 8)), ""},
      {"8,192 square screen, 9 frames", gif_fixtures::encode(tiny_frames(8192, 8192, 9)),
       "GIF memory usage too high: 8192x8192 with 9 frames = 2304MB (max: 2048MB). This prevents memory exhaustion "
       "and system instability."},
      {"8,193 wide", gif_fixtures::encode(tiny_frames(8193, 10, 1)),
       "GIF dimensions too large: 8193x10 (max: 8192). This prevents excessive memory usage."},
      {"8,193 high", gif_fixtures::encode(tiny_frames(10, 8193, 1)),
       "GIF dimensions too large: 10x8193 (max: 8192). This prevents excessive memory usage."},
      {"zero wide", gif_fixtures::encode(tiny_frames(0, 10, 1)), "GIF dimensions cannot be zero"},
      {"zero high", gif_fixtures::encode(tiny_frames(10, 0, 1)), "GIF dimensions cannot be zero"},
      {"no frames", gif_fixtures::encode(header_only), "Failed to decode GIF: the file contains no frames"},
      {"nothing after the palette, zero wide", Bytes(zero_wide.begin(), zero_wide.begin() + 19),
       "Failed to decode GIF: the file ends before any image data"},
      {"not a GIF", fixtures::png(2, 2, 2, 8), "Failed to decode GIF: Data is not in GIF format"},
      {"cut in the screen descriptor", Bytes(one_bytes.begin(), one_bytes.begin() + 10),
       "Failed to decode GIF: unexpected end of data"},
      {"cut in the frame", Bytes(one_bytes.begin(), one_bytes.end() - 3), "Failed to read frame: unexpected end of data"},
      {"frame over the decoder's limit", with_first_frame_size(one_bytes, 4000, 4000),
       "Failed to read frame: frame of 4000x4000 needs 64000000 bytes, more than the decoder's limit of 50000000 bytes"},
      {"empty palette frame", with_first_frame_size(one_bytes, 0, 1), "Failed to create palette image: ValueOutOfRange"},
      {"empty other frame", with_first_frame_size(three_bytes, 1, 0), "Failed to create frame image: ValueOutOfRange"},
  };
  fixtures::ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = simple_quant::compress(dir.write("case.gif", c.bytes), 85);
    if (c.error.empty()) {
      ASSERT_TRUE(out) << out.error();
      EXPECT_EQ(gif_fixtures::inspect(*out).frames.size(), gif_fixtures::inspect(c.bytes).frames.size());
    } else {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error(), c.error);
    }
  }
  auto missing = simple_quant::compress((dir.path() / "missing.gif").string(), 85);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to open GIF file: No such file or directory");
}

// Runs a command line; the exit status and what it printed.
std::pair<int, std::string> shell(const std::string& command, const std::filesystem::path& out) {
  // Both output streams go to the file, so a tool's error message appears in the failure text. The
  // value is what std::system returned, which is good for comparing with 0 but is not a plain exit
  // code.
  const int rc = std::system((command + " > " + out.string() + " 2>&1").c_str());
  std::ifstream f(out);
  return {rc, std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>())};
}

TEST(GifSimpleQuant, OtherDecodersReadTheOutput) {
  // Both tools must be found, or the test is skipped rather than failed.
  if (std::system("command -v identify >/dev/null 2>&1 && command -v giftext >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "ImageMagick or giflib's tools are not installed";
  }
  GifSpec anim;
  anim.width = 20;
  anim.height = 12;
  anim.global_palette = spread_palette(32);
  for (std::uint8_t k = 0; k < 4; ++k) {
    // Each frame is inset by k on every side: frame 3 is 14 x 6 at (3, 3). With delays of 5 + k,
    // every frame has its own line in the expected text.
    FrameSpec f = solid(k, k, 20 - 2 * k, 12 - 2 * k, k);
    for (std::size_t i = 0; i < f.indices.size(); ++i) f.indices[i] = static_cast<std::uint8_t>((i + k) % 32);
    // Only frame 2 has holes, so the other decoders also meet frames that are opaque in the source
    // beside one that isn't.
    f.transparent = k == 2 ? 5 : -1;
    f.delay = static_cast<std::uint16_t>(5 + k);
    anim.frames.push_back(f);
  }
  auto out = run(anim, 60);
  ASSERT_TRUE(out) << out.error();
  fixtures::ScratchDir dir;
  const std::string path = dir.write("out.gif", *out);
  const auto [id_rc, id_text] = shell("identify -format '%W %H %w %h %X %Y %T\\n' " + path, dir.path() / "identify.txt");
  EXPECT_EQ(id_rc, 0) << id_text;
  // One line per frame: screen size, frame size, offset, delay. Frame 2 gives 20 12, then 20 - 4 =
  // 16 and 12 - 4 = 8, +2 +2 and 5 + 2 = 7.
  EXPECT_EQ(id_text, "20 12 20 12 +0 +0 5\n20 12 18 10 +1 +1 6\n20 12 16 8 +2 +2 7\n20 12 14 6 +3 +3 8\n");
  const auto [gt_rc, gt_text] = shell("giftext " + path, dir.path() / "giftext.txt");
  EXPECT_EQ(gt_rc, 0) << gt_text;
  // giftext numbers images from 1, so this shows that it got as far as the last of the four.
  EXPECT_NE(gt_text.find("Image #4"), std::string::npos) << gt_text;
}

TEST(GifSimpleQuant, CorpusAnimationsKeepTheirStructure) {
  const std::filesystem::path corpus = PIXMINT_CORPUS;
  if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(corpus)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("gif_") && name.ends_with(".gif")) files.push_back(e.path());
  }
  if (files.empty()) GTEST_SKIP() << "no animated GIFs in the corpus";
  // Directory iteration has no defined order; sorting makes runs and their failure output
  // comparable.
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    const Bytes source = fixtures::read_file(file);
    const GifInfo source_info = gif_fixtures::inspect(source);
    // Decoded once per file and used for both qualities, since the source doesn't change.
    const auto source_frames = frames_of(source);
    for (std::uint8_t quality : {85, 60}) {
      SCOPED_TRACE(file.filename().string() + " at quality " + std::to_string(quality));
      auto out = simple_quant::compress(file.string(), quality);
      ASSERT_TRUE(out) << out.error();
      const GifInfo info = gif_fixtures::inspect(*out);
      expect_same_structure(source_info, info);
      EXPECT_LE(info.global_palette.size(), quality == 85 ? 256u : 64u);
      expect_same_alpha(source_frames, *out);
    }
  }
}

}  // namespace
