/*
 * Encodes small images to AVIF and examines the files from three sides: a minimal box reader finds
 * the items and their byte ranges, dav1d reports the headers of a single AV1 item, and libavif
 * decodes the whole file in strict mode. The container has to be read first, because its offsets
 * cut out the payloads handed to dav1d. The decoding tests then give decode_avif the encoder's own
 * files, damaged and altered copies, corpus samples and files made by libavif. Pixels are compared
 * within a tolerance, since the coding is lossy.
 */
#include "compression/avif.hpp"

#include <avif/avif.h>
#include <dav1d/dav1d.h>
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "image/decoders/decoders.hpp"
#include "image/thumbnail.hpp"
#include "lossy_support.hpp"

namespace {

using image::PixelLayout;
using lossy_test::Bytes;

// ---- a small reader for the container we write ----------------------------------------

std::uint32_t be32(const Bytes& b, std::size_t at) {
  // Each byte is widened to 32 unsigned bits before the shift; as a plain int, a byte of 0x80 or
  // more shifted by 24 would reach the sign bit. The caller must have four bytes left from at.
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}
std::uint16_t be16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]); }

struct Item {
  std::string type, name;
  std::uint32_t offset = 0, length = 0;
};

// Items are keyed by their id. The iinf box supplies type and name and the iloc box supplies
// offset and length, so each fills part of the same entry, whichever comes first.
struct Container {
  std::string major_brand;
  std::map<std::uint16_t, Item> items;
  bool auxl_alpha_to_color = false;
  bool has_alpha_auxc = false;
  std::vector<std::array<std::uint8_t, 4>> av1c;  // in property order: colour, then alpha
  Bytes payload(const Bytes& file, std::uint16_t id) const {
    // An unknown id throws here instead of giving an empty payload. The offset counts from the
    // start of the file.
    const Item& it = items.at(id);
    return Bytes(file.begin() + it.offset, file.begin() + it.offset + it.length);
  }
};

// Calls fn(type, body_start, body_end) for each box in [begin, end).
template <typename Fn>
void boxes(const Bytes& b, std::size_t begin, std::size_t end, Fn fn) {
  while (begin + 8 <= end) {
    // The size includes the 8-byte header, so a box of size 20 has a body of 12 bytes. A size
    // below 8 or one running past the end stops the walk, which also keeps the loop from standing
    // still on 0.
    const std::uint32_t size = be32(b, begin);
    if (size < 8 || begin + size > end) return;
    fn(std::string(b.begin() + begin + 4, b.begin() + begin + 8), begin + 8, begin + size);
    begin += size;
  }
}

Container read_container(const Bytes& f) {
  Container c;
  boxes(f, 0, f.size(), [&](const std::string& type, std::size_t s, std::size_t e) {
    if (type == "ftyp") c.major_brand.assign(f.begin() + s, f.begin() + s + 4);
    if (type != "meta") return;
    // The meta box begins with four bytes of version and flags, and its child boxes follow them.
    boxes(f, s + 4, e, [&](const std::string& t, std::size_t bs, std::size_t be) {
      if (t == "iinf") {
        // Six bytes come before the entries: four of version and flags, then a two-byte count.
        boxes(f, bs + 6, be, [&](const std::string&, std::size_t is, std::size_t ie) {
          // In an entry's body the id is at 4, the type at 8 and the name from 12 up to a closing
          // NUL. Subtracting 13 drops the fixed part and the NUL: a body of 18 bytes holds a name
          // of 5.
          Item& it = c.items[be16(f, is + 4)];
          it.type.assign(f.begin() + is + 8, f.begin() + is + 12);
          it.name.assign(reinterpret_cast<const char*>(&f[is + 12]), ie - is - 13);
        });
      } else if (t == "iloc") {
        // The two nibbles give the sizes of the offset and length fields, four bytes each. The
        // fixed layout read below holds only for that.
        EXPECT_EQ(f[bs + 4], 0x44);
        const std::uint16_t count = be16(f, bs + 6);
        std::size_t at = bs + 8;
        // An entry takes 14 bytes: id, data reference and extent count of two bytes each, then a
        // four-byte offset and length. The stride is right only with a single extent per item,
        // which the expectation in the loop checks.
        for (std::uint16_t i = 0; i < count; ++i, at += 14) {
          Item& it = c.items[be16(f, at)];
          EXPECT_EQ(be16(f, at + 4), 1);
          it.offset = be32(f, at + 6);
          it.length = be32(f, at + 10);
        }
      } else if (t == "iref") {
        boxes(f, bs + 4, be, [&](const std::string& rt, std::size_t rs, std::size_t) {
          // The body starts with the referring item's id, then a count, then the ids referred to.
          // Item 2, the alpha, must point at item 1, the colour.
          if (rt == "auxl" && be16(f, rs) == 2 && be16(f, rs + 4) == 1) c.auxl_alpha_to_color = true;
        });
      } else if (t == "iprp") {
        // The properties are searched as raw bytes rather than walked box by box, which is enough
        // to find the alpha marker and the av1C records.
        const std::string body(f.begin() + bs, f.begin() + be);
        c.has_alpha_auxc = body.find("urn:mpeg:mpegB:cicp:systems:auxiliary:alpha") != std::string::npos;
        for (std::size_t at = body.find("av1C"); at != std::string::npos; at = body.find("av1C", at + 4)) {
          std::array<std::uint8_t, 4> record{};
          // The find position is that of the four-letter type, so the record starts four bytes
          // after it.
          std::copy_n(f.begin() + static_cast<std::ptrdiff_t>(bs + at + 4), 4, record.begin());
          c.av1c.push_back(record);
        }
      }
    });
  });
  return c;
}

// What dav1d says about one AV1 item.
struct Av1Facts {
  // Stays false unless a picture came out. The other fields then keep defaults that differ from
  // the values the tests expect.
  bool ok = false;
  int base_q_idx = -1;
  Dav1dPixelLayout layout = DAV1D_PIXEL_LAYOUT_I420;
  int bits = 0;
  int full_range = -1;
  int matrix = -1;
  int profile = -1;
};

Av1Facts inspect_av1(const Bytes& obus) {
  Av1Facts facts;
  Dav1dSettings s;
  dav1d_default_settings(&s);
  // One thread and a frame delay of 1 make dav1d hand out the picture without waiting for further
  // frames.
  s.n_threads = 1;
  s.max_frame_delay = 1;
  Dav1dContext* ctx = nullptr;
  if (dav1d_open(&ctx, &s) != 0) return facts;
  Dav1dData data{};
  std::uint8_t* buf = dav1d_data_create(&data, obus.size());
  std::copy(obus.begin(), obus.end(), buf);
  Dav1dPicture pic{};
  int rc = dav1d_send_data(ctx, &data);
  // EAGAIN means that no picture is ready yet. The count of 100 ends the loop for a payload that
  // never yields one, and ok then stays false.
  for (int tries = 0; tries < 100; ++tries) {
    rc = dav1d_get_picture(ctx, &pic);
    if (rc != DAV1D_ERR(EAGAIN)) break;
    // Bytes remain in data when the decoder has not taken them all, so they are offered again.
    if (data.sz > 0) dav1d_send_data(ctx, &data);
  }
  if (rc == 0) {
    facts.ok = true;
    // The headers belong to the picture, so the values have to be copied out before it is
    // released.
    facts.base_q_idx = pic.frame_hdr->quant.yac;
    facts.layout = pic.p.layout;
    facts.bits = pic.p.bpc;
    facts.full_range = pic.seq_hdr->color_range;
    facts.matrix = pic.seq_hdr->mtrx;
    facts.profile = pic.seq_hdr->profile;
    dav1d_picture_unref(&pic);
  }
  // Releases whatever input was not consumed; after a full send there is nothing left to free.
  dav1d_data_unref(&data);
  dav1d_close(&ctx);
  return facts;
}

struct AvifDecoded {
  avifResult result = AVIF_RESULT_UNKNOWN_ERROR;
  bool alpha = false;
  std::uint32_t depth = 0, width = 0, height = 0;
  avifPixelFormat format = AVIF_PIXEL_FORMAT_NONE;
  int matrix = -1, primaries = -1, transfer = -1;
  avifRange range = AVIF_RANGE_LIMITED;
  Bytes rgba;  // 8-bit
};

// libavif in strict mode with dav1d: the oracle for our files.
AvifDecoded libavif_decode(const Bytes& file) {
  AvifDecoded d;
  avifDecoder* dec = avifDecoderCreate();
  dec->codecChoice = AVIF_CODEC_CHOICE_DAV1D;
  dec->strictFlags = AVIF_STRICT_ENABLED;
  avifImage* im = avifImageCreateEmpty();
  d.result = avifDecoderReadMemory(dec, im, file.data(), file.size());
  if (d.result == AVIF_RESULT_OK) {
    // Everything needed is copied now, because the image is destroyed before the function returns.
    d.alpha = im->alphaPlane != nullptr;
    d.depth = im->depth;
    d.width = im->width;
    d.height = im->height;
    d.format = im->yuvFormat;
    d.matrix = im->matrixCoefficients;
    d.primaries = im->colorPrimaries;
    d.transfer = im->transferCharacteristics;
    d.range = im->yuvRange;
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, im);
    // Ten-bit files are converted to 8 bits here so that they can be compared with the 8-bit test
    // images.
    rgb.depth = 8;
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    d.rgba.resize(static_cast<std::size_t>(im->width) * im->height * 4);
    rgb.pixels = d.rgba.data();
    rgb.rowBytes = im->width * 4;
    if (avifImageYUVToRGB(im, &rgb) != AVIF_RESULT_OK) d.rgba.clear();
  }
  avifImageDestroy(im);
  avifDecoderDestroy(dec);
  return d;
}

// ---- tests ---------------------------------------------------------------------------

TEST(AvifQuality, MapsQualityToQuantizerInSinglePrecision) {
  const std::pair<float, int> cases[] = {
      {30.0f, 185}, {45.0f, 166}, {59.4f, 147}, {60.0f, 147}, {75.0f, 128}, {80.0f, 121},
      {85.0f, 115}, {90.0f, 77},  {100.0f, 0},  {38.999996f, 173}, {25.0f, 191}, {1.0f, 252},
  };
  for (auto [q, quantizer] : cases) EXPECT_EQ(compression::avif::quality_to_quantizer(q), quantizer) << q;
  // The table above puts quality 80 at 121, so the constant used for alpha has to be that value as
  // well.
  EXPECT_EQ(compression::avif::quality_to_quantizer(80.0f), compression::avif::kAlphaQuantizer);
}

TEST(AvifCompress, ChecksInOrderWithTheirTexts) {
  const std::string pathological =
      "). Maximum dimension is 50000 pixels. This prevents pathological cases like extremely narrow or wide images.";
  struct Case {
    std::uint32_t w, h;
    float q;
    std::string error;
  };
  // Rows that break two rules fix the order: quality comes before dimensions, and a zero side
  // before the 65535 limit, as 65536x0 shows. The 50000 limit on a side follows, then the pixel
  // count. In the last row 30000 x 20000 is 600,000,000 pixels, which at four bytes each makes the
  // 2400 MB in the text.
  const Case cases[] = {
      {0, 0, -1.0f, "Quality must be between 0 and 100, got -1"},
      {8, 8, 100.5f, "Quality must be between 0 and 100, got 100.5"},
      {0, 7, 50.0f, "Image dimensions cannot be zero"},
      {70'000, 2, 50.0f, "Image dimensions exceed AVIF limit (70000x2), max is 65535"},
      {65'536, 0, 50.0f, "Image dimensions cannot be zero"},
      {50'001, 2, 50.0f, "Image dimension too large (50001x2" + pathological},
      {2, 65'535, 50.0f, "Image dimension too large (2x65535" + pathological},
      {30'000, 20'000, 50.0f,
       "Image too large (30000x20000 = 600000000 pixels). Maximum is 500000000 pixels. This image would use ~2400MB "
       "of RAM."},
  };
  for (const Case& c : cases) {
    image::DecodedImage img;  // no pixel is read before these checks
    img.width = c.w;
    img.height = c.h;
    auto r = compression::avif::compress(img, c.q);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
}

// The range check admits 0 to 100, the quality scale starts at 1: below it is an error text.
TEST(AvifCompress, QualityBelowOneEndsInAnError) {
  const auto img = lossy_test::pattern(8, 8, false);
  for (float q : {0.0f, 0.5f, 0.999f}) {
    auto r = compression::avif::compress(img, q);
    ASSERT_FALSE(r) << q;
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the encoder's own wording open.
    EXPECT_EQ(r.error().rfind("Failed to encode AVIF: ", 0), 0u) << r.error();
  }
}

TEST(AvifCompress, OpaqueImageHasOneItemWithTheColourSettings) {
  const auto img = lossy_test::pattern(48, 32, false);
  auto file = compression::avif::compress(img, 59.4f);
  ASSERT_TRUE(file) << file.error();

  const Container c = read_container(*file);
  EXPECT_EQ(c.major_brand, "avif");
  ASSERT_EQ(c.items.size(), 1u);
  EXPECT_EQ(c.items.at(1).type, "av01");
  EXPECT_FALSE(c.auxl_alpha_to_color);
  EXPECT_FALSE(c.has_alpha_auxc);

  const Av1Facts color = inspect_av1(c.payload(*file, 1));
  ASSERT_TRUE(color.ok);
  // Colour is stored as 4:4:4 in ten bits over the full range, although the source has 8 bits per
  // channel.
  EXPECT_EQ(color.layout, DAV1D_PIXEL_LAYOUT_I444);
  EXPECT_EQ(color.bits, 10);
  EXPECT_EQ(color.full_range, 1);
  EXPECT_EQ(color.matrix, 6);

  const AvifDecoded d = libavif_decode(*file);
  ASSERT_EQ(d.result, AVIF_RESULT_OK) << avifResultToString(d.result);
  EXPECT_FALSE(d.alpha);
  EXPECT_EQ(d.width, 48u);
  EXPECT_EQ(d.height, 32u);
  EXPECT_EQ(d.depth, 10u);
  EXPECT_EQ(d.format, AVIF_PIXEL_FORMAT_YUV444);
  // These are CICP code points: matrix 6 is BT.601, primaries 1 are BT.709 and transfer 13 is
  // sRGB.
  EXPECT_EQ(d.matrix, 6);
  EXPECT_EQ(d.primaries, 1);
  EXPECT_EQ(d.transfer, 13);
  EXPECT_EQ(d.range, AVIF_RANGE_FULL);
  EXPECT_LT(lossy_test::mean_abs_diff(d.rgba, image::to_rgba8(img)), 4.0);
}

// The encoder is told the quantiser, not q: 59.4 and 60 both give 147, 61 gives 145.
TEST(AvifCompress, EqualQuantizersGiveEqualFiles) {
  const auto img = lossy_test::pattern(32, 24, false);
  auto a = compression::avif::compress(img, 59.4f);
  auto b = compression::avif::compress(img, 60.0f);
  auto c = compression::avif::compress(img, 61.0f);
  ASSERT_TRUE(a && b && c);
  // Equality byte for byte also requires the encoder to be deterministic for the same input.
  EXPECT_EQ(*a, *b);
  EXPECT_NE(*a, *c);
}

TEST(AvifCompress, TranslucentImageGetsAnAlphaItem) {
  const auto img = lossy_test::pattern(48, 32, true);
  auto file = compression::avif::compress(img, 80.0f);
  ASSERT_TRUE(file) << file.error();

  const Container c = read_container(*file);
  ASSERT_EQ(c.items.size(), 2u);
  EXPECT_EQ(c.items.at(2).type, "av01");
  EXPECT_TRUE(c.auxl_alpha_to_color);
  EXPECT_TRUE(c.has_alpha_auxc);

  // Alpha is always coded with the quantiser that quality 80 gives colour.
  const Av1Facts color = inspect_av1(c.payload(*file, 1));
  const Av1Facts alpha = inspect_av1(c.payload(*file, 2));
  ASSERT_TRUE(color.ok && alpha.ok);
  // At quality 80 colour and alpha share one quantiser, so the colour item serves as the reference
  // for alpha.
  EXPECT_EQ(alpha.base_q_idx, color.base_q_idx);
  for (float q : {30.0f, 90.0f}) {
    auto other = compression::avif::compress(img, q);
    ASSERT_TRUE(other);
    const Container oc = read_container(*other);
    // Changing the quality must leave the alpha payload the same to the byte, while the colour
    // quantiser moves.
    EXPECT_EQ(oc.payload(*other, 2), c.payload(*file, 2)) << q;
    EXPECT_NE(inspect_av1(oc.payload(*other, 1)).base_q_idx, color.base_q_idx) << q;
  }
  EXPECT_EQ(alpha.layout, DAV1D_PIXEL_LAYOUT_I400);
  EXPECT_EQ(alpha.bits, 10);

  // Each av1C record agrees with its sequence header: profile, 10 bits, and for the
  // 4:0:0 alpha plane monochrome with both subsampling bits set.
  ASSERT_EQ(c.av1c.size(), 2u);
  // The top bit is a fixed marker and the low seven bits are the record's version, 1.
  EXPECT_EQ(c.av1c[0][0], 0x81);
  EXPECT_EQ(c.av1c[0][1] >> 5, color.profile);
  // The mask leaves out the tier bit. What remains is 0x40 for high bit depth, with no monochrome
  // or subsampling bit set, which means 4:4:4.
  EXPECT_EQ(c.av1c[0][2] & 0x7F, 0x40);
  EXPECT_EQ(c.av1c[1][1] >> 5, alpha.profile);
  EXPECT_EQ(c.av1c[1][2] & 0x7F, 0x40 | 0x10 | 0x08 | 0x04);

  const AvifDecoded d = libavif_decode(*file);
  ASSERT_EQ(d.result, AVIF_RESULT_OK) << avifResultToString(d.result);
  ASSERT_TRUE(d.alpha);
  double alpha_error = 0;
  // Alpha is the fourth byte of each pixel in both buffers, hence the start at 3 and the step of
  // 4.
  for (std::size_t i = 3; i < d.rgba.size(); i += 4) alpha_error += std::abs(int(d.rgba[i]) - int(img.data[i]));
  EXPECT_LT(alpha_error / (d.rgba.size() / 4), 4.0);
}

TEST(AvifCompress, TinyAndOddSizesEncode) {
  // A single pixel, odd sides and a very flat image: the decoded size must be the requested one,
  // with no padding showing.
  for (auto [w, h] : {std::pair{1u, 1u}, std::pair{3u, 5u}, std::pair{17u, 2u}}) {
    auto file = compression::avif::compress(lossy_test::pattern(w, h, true), 45.0f);
    ASSERT_TRUE(file) << w << "x" << h << ": " << file.error();
    const AvifDecoded d = libavif_decode(*file);
    ASSERT_EQ(d.result, AVIF_RESULT_OK) << w << "x" << h;
    EXPECT_EQ(d.width, w);
    EXPECT_EQ(d.height, h);
  }
}

TEST(AvifCompress, ParallelAndSequentialPlanesGiveTheSameFile) {
  const auto img = lossy_test::pattern(40, 24, true);
  const Bytes rgba = image::to_rgba8(img);
  using compression::avif::PlaneSchedule;
  // The schedule may change only how the two planes are run, not what is written. The image is
  // translucent so that there is an alpha plane to schedule at all.
  auto parallel = compression::avif::encode_rgba8(rgba, 40, 24, 60.0f, PlaneSchedule::Parallel);
  auto sequential = compression::avif::encode_rgba8(rgba, 40, 24, 60.0f, PlaneSchedule::Sequential);
  ASSERT_TRUE(parallel && sequential);
  EXPECT_EQ(*parallel, *sequential);
}

TEST(AvifCompress, OpensInAvifdec) {
  if (!lossy_test::have_tool("avifdec")) GTEST_SKIP() << "avifdec not installed";
  fixtures::ScratchDir dir;
  for (bool alpha : {false, true}) {
    auto file = compression::avif::compress(lossy_test::pattern(24, 16, alpha), 45.0f);
    ASSERT_TRUE(file);
    const std::string in = dir.write("out.avif", *file);
    const std::string png = (dir.path() / "out.png").string();
    EXPECT_TRUE(lossy_test::run_quiet("avifdec -c dav1d '" + in + "' '" + png + "'")) << alpha;
  }
}

TEST(AvifDecode, ReadsOurOwnFilesBack) {
  const auto img = lossy_test::pattern(32, 24, true);
  auto file = compression::avif::compress(img, 90.0f);
  ASSERT_TRUE(file);
  auto back = image::decoders::decode_avif(*file);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->width, 32u);
  EXPECT_EQ(back->height, 24u);
  EXPECT_EQ(back->layout, PixelLayout::Rgba16);  // ten bits are kept
  EXPECT_LT(lossy_test::mean_abs_diff(image::to_rgba8(*back), img.data), 4.0);

  auto opaque = compression::avif::compress(lossy_test::pattern(16, 16, false), 90.0f);
  ASSERT_TRUE(opaque);
  auto opaque_back = image::decoders::decode_avif(*opaque);
  ASSERT_TRUE(opaque_back);
  EXPECT_EQ(opaque_back->layout, PixelLayout::Rgb16);
}

TEST(AvifDecode, BrokenFilesGiveTheDecodeText) {
  auto good = compression::avif::compress(lossy_test::pattern(16, 16, false), 60.0f);
  ASSERT_TRUE(good);
  const Container c = read_container(*good);
  Bytes broken_payload = *good;
  // XOR with a nonzero value changes every byte of the item while the boxes around it stay intact,
  // so this copy can fail only once the AV1 data is decoded.
  for (std::uint32_t i = 0; i < c.items.at(1).length; ++i) broken_payload[c.items.at(1).offset + i] ^= 0x5A;
  Bytes truncated(good->begin(), good->begin() + static_cast<std::ptrdiff_t>(good->size() / 2));
  Bytes header_only(good->begin(), good->begin() + 32);

  for (const Bytes* bad : {&broken_payload, &truncated, &header_only}) {
    auto r = image::decoders::decode_avif(*bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("Failed to decode AVIF: ", 0), 0u) << r.error();
    // Some detail has to follow the prefix; the prefix alone is not enough.
    EXPECT_GT(r.error().size(), std::string("Failed to decode AVIF: ").size());
  }
}

// The size the container declares is checked against the allocation limit before any
// plane is decoded.
TEST(AvifDecode, DeclaredSizeBeyondTheAllocationLimitIsRefused) {
  auto file = compression::avif::compress(lossy_test::pattern(16, 16, false), 60.0f);
  ASSERT_TRUE(file);
  const std::string bytes(file->begin(), file->end());
  const std::size_t ispe = bytes.find("ispe");
  ASSERT_NE(ispe, std::string::npos);
  // The match is on the box type. Four bytes of version and flags follow it, so the width is 8
  // bytes after the match and the height 12.
  for (std::size_t at : {ispe + 8, ispe + 12}) {  // width, height: 10,000 each
    (*file)[at] = 0;
    (*file)[at + 1] = 0;
    (*file)[at + 2] = 0x27;
    (*file)[at + 3] = 0x10;
  }
  auto r = image::decoders::decode_avif(*file);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Failed to decode AVIF: ", 0), 0u) << r.error();
  // The altered size would also clash with the coded picture, so the word "limit" is what shows
  // that the size check refused it.
  EXPECT_NE(r.error().find("limit"), std::string::npos) << r.error();
}

TEST(AvifDecode, DecodesTheCorpusSamples) {
  const std::filesystem::path corpus = PIXMINT_CORPUS;
  if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus";
  int seen = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
    if (entry.path().extension() != ".avif") continue;
    ++seen;
    auto img = image::decoders::decode_avif(fixtures::read_file(entry.path()));
    ASSERT_TRUE(img) << entry.path() << ": " << img.error();
    EXPECT_GT(img->width, 0u);
  }
  // A corpus without any AVIF file is reported as skipped, not as passed.
  if (seen == 0) GTEST_SKIP() << "no AVIF in the corpus";
}

}  // namespace

namespace {

// A 48 x 32 AVIF from libavif's own encoder: 3 x 2 cells of 16 x 16 in six colours, with
// the given rotation (quarter turns anticlockwise, -1 for none) and mirror (-1 for none).
Bytes libavif_cells(int turns, int mirror) {
  static constexpr std::uint8_t kColours[6][3] = {{230, 20, 20}, {20, 200, 20}, {20, 20, 230},
                                                   {240, 240, 20}, {230, 20, 230}, {20, 230, 230}};
  avifImage* im = avifImageCreate(48, 32, 8, AVIF_PIXEL_FORMAT_YUV444);
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, im);
  rgb.format = AVIF_RGB_FORMAT_RGB;
  Bytes pixels;
  for (int y = 0; y < 32; ++y) {
    // The cell index is three per row plus the column: the pixel at x 20, y 17 gives 1 * 3 + 1 =
    // 4, the fifth colour. Rows are packed without padding, which matches the rowBytes set below.
    for (int x = 0; x < 48; ++x) pixels.insert(pixels.end(), kColours[(y / 16) * 3 + x / 16], kColours[(y / 16) * 3 + x / 16] + 3);
  }
  rgb.pixels = pixels.data();
  rgb.rowBytes = 48 * 3;
  EXPECT_EQ(avifImageRGBToYUV(im, &rgb), AVIF_RESULT_OK);
  // A negative value leaves the flag unset, so no transform is requested. Zero is a real setting:
  // mirror 0 is one of the two modes.
  if (turns >= 0) {
    im->transformFlags |= AVIF_TRANSFORM_IROT;
    im->irot.angle = static_cast<std::uint8_t>(turns);
  }
  if (mirror >= 0) {
    im->transformFlags |= AVIF_TRANSFORM_IMIR;
    im->imir.mode = static_cast<std::uint8_t>(mirror);
  }
  avifEncoder* enc = avifEncoderCreate();
  enc->minQuantizer = 0;
  // A low quantiser range keeps the flat colours close to the originals, so that the comparison
  // can tell the cells apart.
  enc->maxQuantizer = 10;
  enc->speed = 10;
  avifRWData out = AVIF_DATA_EMPTY;
  EXPECT_EQ(avifEncoderWrite(enc, im, &out), AVIF_RESULT_OK);
  // The bytes are copied before the buffer that libavif filled is freed.
  Bytes file(out.data, out.data + out.size);
  avifRWDataFree(&out);
  avifEncoderDestroy(enc);
  avifImageDestroy(im);
  return file;
}

// The same file with its pixi property renamed to a free box, as encoders that omit it write.
Bytes without_pixi(Bytes file) {
  const std::string s(file.begin(), file.end());
  for (std::size_t at = s.find("pixi"); at != std::string::npos; at = s.find("pixi", at + 4)) {
    // Both names have four letters, so no box size or item offset changes and the rest of the file
    // still fits.
    std::copy_n("free", 4, file.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return file;
}

TEST(AvifDecode, FilesWithoutPixiDecode) {
  auto ours = compression::avif::compress(lossy_test::pattern(16, 16, true), 60.0f);
  ASSERT_TRUE(ours);
  for (const Bytes& file : {without_pixi(*ours), without_pixi(libavif_cells(-1, -1))}) {
    // Makes sure that the renaming reached each pixi box; otherwise the test would pass without
    // testing anything.
    ASSERT_EQ(std::string(file.begin(), file.end()).find("pixi"), std::string::npos);
    auto img = image::decoders::decode_avif(file);
    ASSERT_TRUE(img) << img.error();
    EXPECT_GT(img->width, 0u);
  }
}

TEST(AvifDecode, DragIconsOfAvifResults) {
  auto file = compression::avif::compress(lossy_test::pattern(64, 32, true), 60.0f);
  ASSERT_TRUE(file);
  auto icon = image::thumbnail(*file, 128);
  ASSERT_TRUE(icon) << icon.error();
  // The longer side is brought to the requested 128 and the ratio is kept, so a 64x32 image is
  // enlarged to 128x64.
  EXPECT_EQ(icon->width, 128u);
  EXPECT_EQ(icon->height, 64u);
}

TEST(AvifDecode, RotationAndMirrorAreApplied) {
  // What each (turns, mirror) shows of the stored cells A B C over D E F.
  struct Case {
    int turns, mirror;
    const char* shown;
  };
  // Rotation comes first, then the mirror. One turn anticlockwise brings the right column C F to
  // the top, giving CF/BE/AD; mirror 0 then swaps top and bottom, giving AD/BE/CF. Three turns
  // give DA/EB/FC, and mirror 1 swaps left and right to reach the same picture. Applying the
  // mirror first would give a different result in both rows.
  const Case cases[] = {{-1, -1, "ABC/DEF"}, {1, -1, "CF/BE/AD"}, {2, -1, "FED/CBA"}, {3, -1, "DA/EB/FC"},
                        {-1, 0, "DEF/ABC"},  {-1, 1, "CBA/FED"},  {1, 0, "AD/BE/CF"},  {3, 1, "AD/BE/CF"}};
  // Must list the same colours in the same order as libavif_cells, since the letters A to F index
  // it.
  static constexpr std::uint8_t kColours[6][3] = {{230, 20, 20}, {20, 200, 20}, {20, 20, 230},
                                                   {240, 240, 20}, {230, 20, 230}, {20, 230, 230}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.turns << " turns, mirror " << c.mirror);
    auto img = image::decoders::decode_avif(libavif_cells(c.turns, c.mirror));
    ASSERT_TRUE(img) << img.error();
    // Starts with one empty row; each slash opens the next.
    std::vector<std::string> rows(1);
    for (const char* p = c.shown; *p; ++p) {
      if (*p == '/') {
        rows.emplace_back();
      } else {
        rows.back().push_back(*p);
      }
    }
    // An odd number of turns swaps the sides: CF/BE/AD is 2 by 3 cells, or 32x48 pixels.
    ASSERT_EQ(img->width, rows[0].size() * 16);
    ASSERT_EQ(img->height, rows.size() * 16);
    const auto rgb = image::to_rgb8(*img);
    for (std::size_t y = 0; y < rows.size(); ++y) {
      for (std::size_t x = 0; x < rows[y].size(); ++x) {
        // Samples the middle of the cell, away from edges that lossy coding may blur. In an image
        // 32 wide, the cell at column 1, row 0 is read at pixel 8 * 32 + 24 = 280, byte 840.
        const std::uint8_t* got = rgb.data() + ((y * 16 + 8) * img->width + x * 16 + 8) * 3;
        const std::uint8_t* want = kColours[rows[y][x] - 'A'];
        // Any two of the six colours differ by at least 200 in some channel, so a tolerance of 24
        // can't let a wrong cell pass.
        for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(got[ch], want[ch], 24) << rows[y][x] << " at " << x << "," << y;
      }
    }
  }
}

}  // namespace
