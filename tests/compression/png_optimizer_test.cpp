// The lossless optimiser: each reduction alone, then whole files through every preset.
#include <gtest/gtest.h>

#include <spng.h>

#include "compression/png/optimizer/alpha.hpp"
#include "compression/png/optimizer/filters.hpp"
#include "compression/png/optimizer/deflate.hpp"
#include "compression/png/optimizer/optimizer.hpp"
#include "compression/png/optimizer/own_filtering.hpp"
#include "compression/png/optimizer/parse.hpp"
#include "compression/png/optimizer/png_file.hpp"
#include "compression/png/optimizer/reductions/reductions.hpp"
#include "png_check.hpp"
#include "support/fixtures.hpp"

namespace {

using namespace compression::png::optimizer;

// Builds a raster from sample bytes already laid out as PNG rows, with 16-bit samples high byte
// first. Nothing checks that the data length fits the size and depth, so each caller must get that
// right. Palette and key colour keep their defaults, and tests that need them set them on the
// returned raster.
Raster make(ColorType type, std::uint8_t depth, std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> data) {
  Raster r;
  r.width = w;
  r.height = h;
  r.color_type = type;
  r.bit_depth = depth;
  r.data = std::move(data);
  return r;
}

// Writes a raster as a PNG without reductions, so its pixels can be decoded and compared.
fixtures::Bytes file_of(const Raster& r) {
  // The None strategy leaves the samples as they are, so the file does not lean on the other
  // filters, which belong to the optimiser under test.
  std::vector<std::uint8_t> filtered = filter_image(r, FilterStrategy::None);
  // A stored zlib stream keeps this independent of the compressor under test.
  std::vector<std::uint8_t> stored = {0x78, 0x01};
  std::size_t pos = 0;
  // A stored block holds its length in 16 bits, so longer data is split: 70000 bytes become one
  // block of 65535 and one of 4465. Testing at the end of the loop still writes one block for
  // empty data, which a valid stream needs.
  do {
    const std::size_t n = std::min<std::size_t>(65535, filtered.size() - pos);
    // The low bit marks the final block and the two type bits stay zero for stored. Only the block
    // that reaches the end of the data gets 1.
    stored.push_back(pos + n == filtered.size() ? 1 : 0);
    // The length goes low byte first, followed by its bitwise complement. An inflater compares the
    // two and rejects the block if they disagree.
    stored.push_back(static_cast<std::uint8_t>(n));
    stored.push_back(static_cast<std::uint8_t>(n >> 8));
    stored.push_back(static_cast<std::uint8_t>(~n));
    stored.push_back(static_cast<std::uint8_t>(~n >> 8));
    stored.insert(stored.end(), filtered.begin() + pos, filtered.begin() + pos + n);
    pos += n;
  } while (pos < filtered.size());
  // Adler-32 starts with a at 1 and b at 0. Reducing both sums at every byte keeps them below
  // 65521, so the 32-bit additions cannot overflow.
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t v : filtered) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  const std::uint32_t adler = b << 16 | a;
  // The zlib checksum is written high byte first, the opposite order to the block lengths above.
  for (int s = 24; s >= 0; s -= 8) stored.push_back(static_cast<std::uint8_t>(adler >> s));
  return assemble(r, stored, {}, {});
}

// The reduced raster shows the same pixels as the original.
void expect_same(const Raster& original, const Raster& reduced) {
  // Both rasters go through the same plain writer and the same decoder, so a difference can only
  // come from the reduction. The alpha fill tests also pass rasters whose colours differ under
  // zero alpha, so the comparison has to accept those.
  EXPECT_TRUE(png_check::same_pixels(png_check::decode_spng(file_of(original)), png_check::decode_spng(file_of(reduced))));
}

TEST(PngReductions, SixteenToEightOnlyWhenLossless) {
  // Both bytes of every sample are equal, and that is the lossless case: an 8-bit value v widens
  // to v * 257, so 0x12 comes back as 0x1212.
  const Raster exact = make(ColorType::Rgb, 16, 2, 1, {0x12, 0x12, 0xFF, 0xFF, 0, 0, 0x80, 0x80, 1, 1, 2, 2});
  const auto reduced = reduce_16_to_8(exact);
  ASSERT_TRUE(reduced);
  EXPECT_EQ(reduced->bit_depth, 8);
  EXPECT_EQ(reduced->data, (std::vector<std::uint8_t>{0x12, 0xFF, 0, 0x80, 1, 2}));
  expect_same(exact, *reduced);

  Raster detail = exact;
  detail.data[11] = 3;  // one low byte that 8 bits cannot hold
  EXPECT_FALSE(reduce_16_to_8(detail));
}

TEST(PngReductions, OpaqueAlphaIsDropped) {
  const Raster opaque = make(ColorType::Rgba, 8, 2, 1, {1, 2, 3, 255, 4, 5, 6, 255});
  const auto rgb = remove_opaque_alpha(opaque);
  ASSERT_TRUE(rgb);
  EXPECT_EQ(rgb->color_type, ColorType::Rgb);
  EXPECT_EQ(rgb->data, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
  expect_same(opaque, *rgb);

  // Opaque at 16 bits means both alpha bytes are 0xFF. The grey sample 0x1234 must keep both of
  // its bytes, since dropping alpha does not change the depth.
  const Raster grey16 = make(ColorType::GrayAlpha, 16, 1, 1, {0x12, 0x34, 0xFF, 0xFF});
  ASSERT_TRUE(remove_opaque_alpha(grey16));
  EXPECT_EQ(remove_opaque_alpha(grey16)->data, (std::vector<std::uint8_t>{0x12, 0x34}));

  // One alpha value just below the maximum is enough to refuse. The 16-bit case differs only in
  // the low byte, 0xFFFE, so a check of the high byte alone would wrongly pass it.
  EXPECT_FALSE(remove_opaque_alpha(make(ColorType::Rgba, 8, 2, 1, {1, 2, 3, 255, 4, 5, 6, 254})));
  EXPECT_FALSE(remove_opaque_alpha(make(ColorType::GrayAlpha, 16, 1, 1, {0, 0, 0xFF, 0xFE})));
}

TEST(PngReductions, GreyWhenEveryPixelIsGrey) {
  // Alpha plays no part in deciding whether a pixel is grey: 200 and 0 are both carried over next
  // to their grey value.
  const Raster grey = make(ColorType::Rgba, 8, 2, 1, {7, 7, 7, 200, 9, 9, 9, 0});
  const auto reduced = reduce_to_grey(grey);
  ASSERT_TRUE(reduced);
  EXPECT_EQ(reduced->color_type, ColorType::GrayAlpha);
  EXPECT_EQ(reduced->data, (std::vector<std::uint8_t>{7, 200, 9, 0}));
  expect_same(grey, *reduced);
  EXPECT_FALSE(reduce_to_grey(make(ColorType::Rgb, 8, 2, 1, {7, 7, 7, 9, 9, 8})));
  // The samples are 0x0102, 0x0102 and 0x0103. Their high bytes agree, so the comparison must take
  // in the low bytes as well.
  EXPECT_FALSE(reduce_to_grey(make(ColorType::Rgb, 16, 1, 1, {1, 2, 1, 2, 1, 3})));
}

TEST(PngReductions, BinaryAlphaBecomesAKeyColour) {
  // A key colour makes every pixel of that colour transparent, so it can replace the alpha channel
  // only if alpha is 0 or 255 throughout and no opaque pixel shares the key. Opaque black sits in
  // the data to catch a key that is simply zero.
  const Raster binary = make(ColorType::Rgba, 8, 3, 1, {0, 0, 0, 255, 5, 5, 5, 0, 1, 2, 3, 255});
  const auto keyed = alpha_to_key(binary);
  ASSERT_TRUE(keyed);
  EXPECT_EQ(keyed->color_type, ColorType::Rgb);
  ASSERT_TRUE(keyed->key);
  // The key is free: no opaque pixel has it (black is taken).
  EXPECT_NE(*keyed->key, (std::array<std::uint16_t, 3>{0, 0, 0}));
  expect_same(binary, *keyed);

  EXPECT_FALSE(alpha_to_key(make(ColorType::Rgba, 8, 1, 1, {1, 2, 3, 128})));  // translucent
  EXPECT_FALSE(alpha_to_key(make(ColorType::Rgba, 8, 1, 1, {1, 2, 3, 255})));  // nothing transparent

  // Every grey value taken by an opaque pixel: no key is possible.
  std::vector<std::uint8_t> all;
  // 256 opaque pixels use up every 8-bit grey, and the transparent one added below makes 257. Any
  // key would also hide an opaque pixel, so the reduction has to give up.
  for (int v = 0; v < 256; ++v) all.insert(all.end(), {static_cast<std::uint8_t>(v), 255});
  all.insert(all.end(), {0, 0});
  EXPECT_FALSE(alpha_to_key(make(ColorType::GrayAlpha, 8, 257, 1, all)));
}

TEST(PngReductions, PaletteUpTo256Colours) {
  std::vector<std::uint8_t> data;
  // Red counts from 0 to 255, so all 256 entries differ and fill the palette exactly. Every third
  // entry, starting with 0, has alpha 40, so the palette must carry alpha as well as colour.
  for (int i = 0; i < 256; ++i) data.insert(data.end(), {static_cast<std::uint8_t>(i), 3, 9, static_cast<std::uint8_t>(i % 3 ? 255 : 40)});
  const Raster colours = make(ColorType::Rgba, 8, 16, 16, data);
  const auto indexed = reduce_to_palette(colours);
  ASSERT_TRUE(indexed);
  EXPECT_EQ(indexed->palette.size(), 256u);
  expect_same(colours, *indexed);

  Raster too_many = colours;
  // Width 17 needs 17 * 16 = 272 pixels, so 16 are appended, all (1, 1, 1, 1). They add a single
  // new colour. The old pixels shift between rows, which does not matter because only the number
  // of distinct colours is tested.
  too_many.width = 17;
  too_many.data.insert(too_many.data.end(), 16 * 4, 1);  // a 257th colour
  EXPECT_FALSE(reduce_to_palette(too_many));
}

TEST(PngReductions, PaletteSortTrimsAndPutsTranslucentFirst) {
  Raster r = make(ColorType::Indexed, 8, 5, 1, {1, 1, 3, 4, 4});
  r.palette = {{9, 9, 9, 255}, {1, 1, 1, 255}, {2, 2, 2, 255}, {3, 3, 3, 0}, {1, 1, 1, 255}};
  // Entry 0 and 2 are unused, 4 duplicates 1, 3 is transparent.
  for (PaletteOrder order : {PaletteOrder::Popularity, PaletteOrder::Luma}) {
    const auto sorted = sort_palette(r, order, true);
    ASSERT_TRUE(sorted);
    ASSERT_EQ(sorted->palette.size(), 2u);
    // After the merge the opaque entry has four uses and the transparent one has one, yet the
    // transparent one still comes first. The tRNS chunk lists alpha from index 0 and may stop
    // after the last translucent entry, so this order keeps it at one byte.
    EXPECT_EQ(sorted->palette[0][3], 0);
    EXPECT_EQ(sorted->palette[1], (Rgba8{1, 1, 1, 255}));
    EXPECT_EQ(sorted->data, (std::vector<std::uint8_t>{1, 1, 0, 1, 1}));
    expect_same(r, *sorted);
  }
  // Transparent entries merge only when their colour may change.
  Raster two_clear = make(ColorType::Indexed, 8, 2, 1, {0, 1});
  two_clear.palette = {{1, 0, 0, 0}, {2, 0, 0, 0}};
  EXPECT_EQ(sort_palette(two_clear, PaletteOrder::Luma, true)->palette.size(), 1u);
  // With merging off, the two entries count as different and both are used. Nothing can be trimmed
  // or moved, and that is reported as no result rather than as an unchanged copy.
  EXPECT_FALSE(sort_palette(two_clear, PaletteOrder::Luma, false));
}

TEST(PngReductions, LowerBitDepths) {
  struct Case {
    std::vector<std::uint8_t> values;
    std::size_t palette_size;  // 0: grey
    int depth;                 // 8: no reduction
  };
  // Grey fits a lower depth only if every value is one that depth can scale back to: multiples of
  // 255 for 1 bit, 85 for 2 bits and 17 for 4 bits. That is why 0, 1, 2, 3 stays at 8 as grey but
  // fits 2 bits as indices. For indexed rasters the 17-entry palette, with index 16 in use, just
  // misses 4 bits.
  const Case cases[] = {
      {{0, 255, 255, 0}, 0, 1},   {{0, 85, 170, 255}, 0, 2}, {{17, 34, 255, 0}, 0, 4}, {{0, 1, 2, 3}, 0, 8},
      {{0, 1, 1, 0}, 2, 1},       {{0, 1, 2, 3}, 4, 2},      {{0, 4, 9, 15}, 16, 4},   {{0, 1, 2, 16}, 17, 8},
  };
  for (const auto& c : cases) {
    Raster r = make(c.palette_size ? ColorType::Indexed : ColorType::Gray, 8, 4, 1, c.values);
    // Stepping red by 9 gives every entry its own colour, up to 16 * 9 = 144, so a wrongly packed
    // index shows up when the pixels are compared.
    for (std::size_t i = 0; i < c.palette_size; ++i) r.palette.push_back({static_cast<std::uint8_t>(i * 9), 0, 0, 255});
    const auto low = lower_bit_depth(r);
    if (c.depth == 8) {
      EXPECT_FALSE(low);
      continue;
    }
    ASSERT_TRUE(low);
    EXPECT_EQ(low->bit_depth, c.depth);
    expect_same(r, *low);
  }
  // A grey key colour must fit the lower depth too.
  Raster keyed = make(ColorType::Gray, 8, 2, 1, {0, 255});
  keyed.key = std::array<std::uint16_t, 3>{0, 0, 0};
  ASSERT_TRUE(lower_bit_depth(keyed));
  EXPECT_EQ(lower_bit_depth(keyed)->bit_depth, 1);
  expect_same(keyed, *lower_bit_depth(keyed));
  // The pixels 0 and 255 would still fit 1 bit, but key 3 has no 1-bit equivalent. Rounding it to
  // 0 would turn the black pixel transparent, so the depth must stay.
  keyed.key = std::array<std::uint16_t, 3>{3, 0, 0};
  EXPECT_FALSE(lower_bit_depth(keyed));
}

TEST(PngAlphaOptimisation, OnlyTransparentPixelsChange) {
  // The third pixel has alpha 1, almost invisible but not fully transparent, so no fill may touch
  // it. The clear pixels sit in both rows, with clear ones next to and above each other.
  const Raster r = make(ColorType::Rgba, 8, 3, 2, {10, 20, 30, 255, 7, 7, 7, 0, 1, 1, 1, 1,  //
                                                   40, 50, 60, 0, 1, 2, 3, 0, 9, 9, 9, 255});
  for (AlphaFill fill : {AlphaFill::Black, AlphaFill::Left, AlphaFill::Up}) {
    const auto filled = fill_transparent(r, fill);
    ASSERT_TRUE(filled);
    expect_same(r, *filled);
    // The visible pixels are compared byte for byte in the raster itself, without a trip through
    // the file writer and decoder.
    for (std::size_t i = 0; i < r.data.size(); i += 4) {
      if (r.data[i + 3] != 0) EXPECT_EQ(std::vector(r.data.begin() + i, r.data.begin() + i + 4),
                                        std::vector(filled->data.begin() + i, filled->data.begin() + i + 4));
    }
  }
  const auto left = fill_transparent(r, AlphaFill::Left)->data;
  EXPECT_EQ(std::vector(left.begin() + 4, left.begin() + 8), (std::vector<std::uint8_t>{10, 20, 30, 0}));
  // Bytes 16 to 19 are the middle pixel of the second row. The pixel above it is clear too and
  // began as (7, 7, 7), so the expected (10, 20, 30) can only come from an already filled
  // neighbour, not from the source raster.
  const auto up = fill_transparent(r, AlphaFill::Up)->data;
  EXPECT_EQ(std::vector(up.begin() + 16, up.begin() + 20), (std::vector<std::uint8_t>{10, 20, 30, 0}));  // above was filled first
}

// The input's own filtered rows, recompressed, give the same image.
TEST(PngOwnFiltering, RecompressedDataKeepsThePixels) {
  for (int type : {0, 2, 3, 6}) {
    const auto input = fixtures::png(23, 11, type, type == 3 ? 2 : 8, type == 3);
    const auto chunks = read_chunks(input);
    ASSERT_TRUE(chunks.has_value());
    // The inflated rows keep their filter bytes and are never unfiltered, so the input's own
    // header and palette chunks still describe them once they are compressed again.
    const auto rows = inflate_image_data(*chunks);
    ASSERT_TRUE(rows.has_value());
    const auto zlib = zlib_compress(*rows, 1, SIZE_MAX);
    ASSERT_TRUE(zlib.has_value());
    const auto out = assemble_with_image_data(*chunks, *zlib);
    EXPECT_TRUE(png_check::same_pixels(png_check::decode_spng(input), png_check::decode_spng(out))) << type;
  }
  // Data that inflates to the wrong size is not used.
  auto chunks = read_chunks(fixtures::png(23, 11, 2, 8));
  ASSERT_TRUE(chunks.has_value());
  // IHDR holds width in bytes 0 to 3 and height in bytes 4 to 7, high byte first, so byte 7 is the
  // low byte of the height. The header now asks for one row more than the stream holds.
  chunks->front().data[7] = 12;  // height 12 instead of 11
  EXPECT_FALSE(inflate_image_data(*chunks).has_value());
}

// Whole files of every colour type and depth through every preset.
TEST(PngOptimizer, EveryFormAndPresetKeepsThePixels) {
  struct Case {
    int color_type, depth;
    bool trns;
  };
  // Transparency is requested only for types 0, 2 and 3. Types 4 and 6 have an alpha channel of
  // their own, and PNG forbids a tRNS chunk there.
  const Case cases[] = {{0, 1, false}, {0, 2, false}, {0, 4, true}, {0, 8, false}, {0, 16, true}, {2, 8, true},
                        {2, 16, false}, {3, 1, false}, {3, 4, true}, {3, 8, true}, {4, 8, false}, {4, 16, false},
                        {6, 8, false}, {6, 16, false}};
  for (const auto& c : cases) {
    const auto input = fixtures::png(45, 31, c.color_type, c.depth, c.trns);
    for (int preset : {0, 1, 2}) {
      SCOPED_TRACE("type " + std::to_string(c.color_type) + " depth " + std::to_string(c.depth) + " preset " +
                   std::to_string(preset));
      for (bool optimize_alpha : {false, true}) {
        auto options = from_preset(preset);
        options.strip = StripChunks::Safe;
        options.optimize_alpha = optimize_alpha;
        const auto out = optimize(input, options);
        ASSERT_TRUE(out.has_value()) << out.error();
        EXPECT_LE(out->size(), input.size());
        png_check::expect_same_image(input, *out);
        if (!optimize_alpha) {
          // Without alpha optimisation even transparent pixels keep their colour.
          const auto a = png_check::decode_spng(input);
          const auto b = png_check::decode_spng(*out);
          EXPECT_EQ(a.rgba, b.rgba);
        }
      }
    }
  }
}

TEST(PngOptimizer, ReducesWhatCanBeReduced) {
  // An RGBA file of four opaque greys: the optimiser can write it as 2-bit grey.
  fixtures::Bytes input;
  std::vector<std::uint8_t> rgba;
  for (int i = 0; i < 64 * 64; ++i) {
    // Integer division comes before the remainder, so each grey lasts nine or ten pixels: i = 10
    // gives 70 / 64 = 1 and the value 85. The four results 0, 85, 170 and 255 are exactly the
    // 2-bit greys.
    const std::uint8_t v = static_cast<std::uint8_t>((i * 7 / 64 % 4) * 85);
    rgba.insert(rgba.end(), {v, v, v, 255});
  }
  Raster r = make(ColorType::Rgba, 8, 64, 64, rgba);
  input = file_of(r);
  const auto out = optimize(input, from_preset(0));
  ASSERT_TRUE(out.has_value()) << out.error();
  // Reaching type 0 at depth 2 takes several reductions in a row: the opaque alpha dropped, RGB
  // turned to grey, then the depth lowered. A length of -1 stands for a chunk that is absent.
  EXPECT_EQ(png_check::color_type(*out), 0);
  EXPECT_EQ(png_check::bit_depth(*out), 2);
  EXPECT_EQ(png_check::chunk_length(*out, "tRNS"), -1);
  png_check::expect_same_image(input, *out);
}

TEST(PngOptimizer, SafeStrippingKeepsOnlyDisplayChunks) {
  Raster r = make(ColorType::Rgb, 8, 8, 8, std::vector<std::uint8_t>(8 * 8 * 3, 90));
  // The first list is placed ahead of the image data and the second after it, so stripping is
  // tried on both sides.
  std::vector<Chunk> before = {{{'g', 'A', 'M', 'A'}, {0, 0, 0xB1, 0x8F}}, {{'t', 'E', 'X', 't'}, {'a', 0, 'b'}}};
  std::vector<Chunk> after = {{{'t', 'I', 'M', 'E'}, {7, 0xE6, 1, 1, 0, 0, 0}}};
  const auto plain = file_of(r);
  const auto chunks = read_chunks(plain);
  ASSERT_TRUE(chunks.has_value());
  // Index 1 is the IDAT chunk: the plain file was assembled with no extra chunks and has no
  // palette, so the image data directly follows IHDR.
  auto with_chunks = assemble(r, (*chunks)[1].data, before, after);
  auto options = from_preset(1);
  options.strip = StripChunks::Safe;
  const auto out = optimize(with_chunks, options);
  ASSERT_TRUE(out.has_value()) << out.error();
  // Gamma changes how the pixels are displayed and must survive with its four bytes. Text and
  // modification time do not affect the picture.
  EXPECT_EQ(png_check::chunk_length(*out, "gAMA"), 4);
  EXPECT_EQ(png_check::chunk_length(*out, "tEXt"), -1);
  EXPECT_EQ(png_check::chunk_length(*out, "tIME"), -1);
}

TEST(PngOptimizer, NeverLargerThanItsInputAndDeterministic) {
  // Noise does not compress: the input's own bytes come back.
  std::vector<std::uint8_t> noise(32 * 32 * 3);
  std::uint32_t s = 1;
  // A linear congruential generator that wraps at 32 bits. Bits 16 to 23 are used because its low
  // bits repeat after short cycles. The fixed seed gives the same noise on each run, with 198 as
  // the first byte.
  for (auto& v : noise) v = static_cast<std::uint8_t>((s = s * 1103515245 + 12345) >> 16);
  const auto input = fixtures::png(32, 32, 2, 8);
  Raster r = make(ColorType::Rgb, 8, 32, 32, noise);
  for (const auto& file : {input, file_of(r)}) {
    const auto a = optimize(file, from_preset(2));
    const auto b = optimize(file, from_preset(2));
    ASSERT_TRUE(a.has_value() && b.has_value());
    EXPECT_LE(a->size(), file.size());
    EXPECT_EQ(*a, *b);
  }
}

TEST(PngOptimizer, RefusesBrokenInput) {
  auto input = fixtures::png(16, 16, 2, 8);
  // The signature and IHDR take 8 + 25 = 33 bytes, so a cut at 40 ends inside the type name of the
  // following chunk.
  EXPECT_FALSE(optimize(std::vector<std::uint8_t>(input.begin(), input.begin() + 40), from_preset(0)).has_value());
  input[40] ^= 0xFF;  // inside IHDR or IDAT: the CRC no longer matches
  EXPECT_FALSE(optimize(input, from_preset(0)).has_value());
  EXPECT_FALSE(optimize(std::vector<std::uint8_t>{1, 2, 3}, from_preset(0)).has_value());
}

// Every byte of a small palette file flipped in turn: each result is an error or a file
// that decodes, never a crash.
TEST(PngOptimizer, SurvivesEverySingleByteCorruption) {
  const auto input = fixtures::png(9, 7, 3, 4, true);
  // The loop starts after the 8-byte signature, so the damage falls on the chunks: their lengths,
  // types, contents and checksums.
  for (std::size_t i = 8; i < input.size(); ++i) {
    auto broken = input;
    broken[i] ^= 0x5A;
    // With the checksums made right again, the damage reaches the header and pixel data.
    if (auto chunks = read_chunks(broken); chunks && i % 2) broken = assemble_chunks(*chunks);
    const auto out = optimize(broken, from_preset(2));
    if (out.has_value()) {
      SCOPED_TRACE("byte " + std::to_string(i));
      // The decoded pixels are not compared, because a damaged input may rightly describe another
      // picture.
      png_check::decode_spng(*out);
    }
  }
}

// Found by fuzzing: 85 bytes declaring 8193 x 53257 grey+alpha at 16 bits asked for 1.7 GB
// before the data was looked at.
TEST(PngParse, DeclaredSizeAboveTheAllocationLimitIsRefused) {
  const fixtures::Bytes png = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
      0x00, 0x20, 0x01, 0x00, 0x00, 0xd0, 0x09, 0x10, 0x04, 0x00, 0x00, 0x00, 0x09, 0xdf, 0x52, 0x2c, 0x00,
      0x00, 0x00, 0x1c, 0x49, 0x44, 0x41, 0x54, 0x08, 0xd7, 0x63, 0xf8, 0xff, 0xbf, 0x81, 0x81, 0xe9, 0x01,
      0x03, 0x03, 0x32, 0xf1, 0x90, 0x91, 0x01, 0x43, 0xec, 0x01, 0x03, 0x03, 0x03, 0x00, 0x03, 0xfc, 0x09,
      0x91, 0xcb, 0xe9, 0x12, 0xe2, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  auto parsed = parse(png);
  ASSERT_FALSE(parsed);
  // A row takes 8193 * 4 = 32772 bytes, and 53257 rows make about 1.75 billion, over three times
  // the limit. Matching the message shows that the size check refused the file and not some later
  // failure on its few data bytes.
  EXPECT_NE(parsed.error().find("more than the limit of 536870912 bytes"), std::string::npos) << parsed.error();
}

}  // namespace
