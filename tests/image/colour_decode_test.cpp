// Embedded profiles through the decoders: JPEG (APP2 pieces), PNG (iCCP, sRGB), WebP (ICCP),
// CMYK JPEG. Each source is compared with the same file without its profile, converted with
// plain matrix arithmetic (no lcms2).
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <spng.h>
#include <webp/encode.h>
#include <avif/avif.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "image/colour_profiles.hpp"
#include "image/colour_reference.hpp"
#include "image/decoders/decoders.hpp"

using image::DecodedImage;
using Bytes = std::vector<std::uint8_t>;

namespace {

// These sizes are tied to the code below: the gradient in picture() must stay within a byte, and
// webp() stores each size minus one in a single byte, so neither may pass 256.
constexpr std::uint32_t kW = 48, kH = 32;

// A smooth picture of moderate colours, as most photos are.
Bytes picture() {
  Bytes rgb(kW * kH * 3);
  for (std::uint32_t y = 0; y < kH; ++y) {
    for (std::uint32_t x = 0; x < kW; ++x) {
      std::uint8_t* p = rgb.data() + (y * kW + x) * 3;
      // No channel wraps at 48x32: red runs from 40 to 181, green from 50 to 174, and blue falls
      // from 200 to 200 - 94 - 31 = 75. A larger picture would overflow the cast and put hard
      // edges into the gradient.
      p[0] = static_cast<std::uint8_t>(40 + x * 3);
      p[1] = static_cast<std::uint8_t>(50 + y * 4);
      p[2] = static_cast<std::uint8_t>(200 - x * 2 - y);
    }
  }
  return rgb;
}

// Compresses kW x kH interleaved 8-bit samples in memory, with three components as RGB and four as
// CMYK. An empty icc writes no profile; the samples are coded the same way in both cases, so two
// such files differ only in their markers.
Bytes jpeg(const Bytes& samples, int components, const Bytes& icc) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = kW;
  c.image_height = kH;
  c.input_components = components;
  // The input colour space has to be set before jpeg_set_defaults, which derives the file's own
  // colour space from it.
  c.in_color_space = components == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  // libjpeg accepts the profile only between jpeg_start_compress and the first scanline. It splits
  // a long one over several APP2 markers by itself.
  if (!icc.empty()) jpeg_write_icc_profile(&c, icc.data(), static_cast<unsigned>(icc.size()));
  while (c.next_scanline < kH) {
    JSAMPROW row = const_cast<std::uint8_t*>(samples.data()) + c.next_scanline * kW * components;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes bytes(out, out + size);
  // jpeg_mem_dest allocated this buffer with malloc and jpeg_destroy_compress does not release it,
  // so it is copied and then freed here.
  std::free(out);
  return bytes;
}

// Encodes 8-bit RGB to a memory buffer. The profile and the sRGB chunk are independent switches,
// so a file can carry both, which the precedence check needs.
Bytes png(const Bytes& rgb, const Bytes& icc, bool srgb_chunk) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{kW, kH, 8, SPNG_COLOR_TYPE_TRUECOLOR, 0, 0, 0};
  spng_set_ihdr(ctx.get(), &ihdr);
  if (!icc.empty()) {
    spng_iccp iccp{};
    std::strcpy(iccp.profile_name, "test");
    iccp.profile_len = icc.size();
    // The casts are there because spng's struct takes a non-const char pointer for the profile
    // bytes.
    iccp.profile = reinterpret_cast<char*>(const_cast<std::uint8_t*>(icc.data()));
    spng_set_iccp(ctx.get(), &iccp);
  }
  if (srgb_chunk) spng_set_srgb(ctx.get(), 0);
  EXPECT_EQ(spng_encode_image(ctx.get(), rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
  std::size_t len = 0;
  int e = 0;
  auto* buf = static_cast<std::uint8_t*>(spng_get_png_buffer(ctx.get(), &len, &e));
  Bytes bytes(buf, buf + len);
  // spng_get_png_buffer hands the buffer over to the caller, so freeing the context does not free
  // it.
  std::free(buf);
  return bytes;
}

// Appends v with its low byte first, the order RIFF uses: 47 becomes 2F 00 00 00.
void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Appends one RIFF chunk: a four-character name, the length, then the data. An odd length gets a
// zero byte after it that the length field does not count; without it the next chunk would start
// one byte too early.
void chunk(Bytes& b, const char* name, const std::uint8_t* data, std::size_t n) {
  b.insert(b.end(), name, name + 4);
  put32(b, static_cast<std::uint32_t>(n));
  b.insert(b.end(), data, data + n);
  if (n & 1) b.push_back(0);
}

// A lossless WebP, wrapped in the extended container with an ICCP chunk when icc is given.
Bytes webp(const Bytes& rgb, const Bytes& icc) {
  std::uint8_t* out = nullptr;
  const std::size_t n = WebPEncodeLosslessRGB(rgb.data(), kW, kH, kW * 3, &out);
  Bytes simple(out, out + n);
  WebPFree(out);
  if (icc.empty()) return simple;
  Bytes body{'W', 'E', 'B', 'P'};
  // The first byte sets the flag that announces an ICC profile. Width and height follow as 24-bit
  // little-endian values minus one, here 47 and 31, and only their low bytes are filled in.
  const std::uint8_t vp8x[10] = {0x20, 0, 0, 0, (kW - 1) & 0xff, 0, 0, (kH - 1) & 0xff, 0, 0};
  chunk(body, "VP8X", vp8x, sizeof vp8x);
  chunk(body, "ICCP", icc.data(), icc.size());
  // The 12 bytes left out are the simple file's own RIFF tag, size and WEBP tag. The body already
  // starts with a WEBP tag because the RIFF size has to include it.
  body.insert(body.end(), simple.begin() + 12, simple.end());  // the VP8L chunk as it was
  Bytes file{'R', 'I', 'F', 'F'};
  put32(file, static_cast<std::uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

// An 8-bit 4:4:4 AVIF at high quality with the given colour signalling.
Bytes avif(const Bytes& rgb, std::uint16_t primaries, std::uint16_t transfer) {
  avifImage* im = avifImageCreate(kW, kH, 8, AVIF_PIXEL_FORMAT_YUV444);
  im->colorPrimaries = static_cast<avifColorPrimaries>(primaries);
  im->transferCharacteristics = static_cast<avifTransferCharacteristics>(transfer);
  // The matrix is the same whatever primaries and transfer are given, so equal pixels become equal
  // YUV and the files differ only in how their colours are labelled. It must be set before
  // avifImageRGBToYUV, which reads it.
  im->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_BT601;
  avifRGBImage px;
  avifRGBImageSetDefaults(&px, im);
  px.format = AVIF_RGB_FORMAT_RGB;
  px.pixels = const_cast<std::uint8_t*>(rgb.data());
  px.rowBytes = kW * 3;
  avifImageRGBToYUV(im, &px);
  avifEncoder* enc = avifEncoderCreate();
  // Quantizer 0 is the finest, which keeps coding loss small against the tolerance of 2 in the
  // comparisons.
  enc->minQuantizer = enc->maxQuantizer = 0;
  enc->speed = 10;
  avifRWData out = AVIF_DATA_EMPTY;
  const bool ok = avifEncoderWrite(enc, im, &out) == AVIF_RESULT_OK;
  // A failed encode gives an empty result instead of a test failure here, so callers have to check
  // for it.
  Bytes bytes = ok ? Bytes(out.data, out.data + out.size) : Bytes{};
  avifRWDataFree(&out);
  avifEncoderDestroy(enc);
  avifImageDestroy(im);
  return bytes;
}

// A TIFF through libtiff's writer: RGB or CMYK (ink, 0 = none), 8 or 16 bits, with a profile.
Bytes tiff_file(const Bytes& samples, int channels, int bits, const Bytes& icc) {
  fixtures::ScratchDir dir;
  const std::string path = (dir.path() / "colour.tif").string();
  TIFF* t = TIFFOpen(path.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kW);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kH);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, channels);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, channels == 4 ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kH);
  if (!icc.empty()) TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc.size()), icc.data());
  // Bytes per row: 48 * 3 * 8 / 8 = 144 for 8-bit RGB and 48 * 4 * 16 / 8 = 384 for 16-bit CMYK.
  // 16-bit samples are passed in the machine's byte order.
  const std::size_t row = static_cast<std::size_t>(kW) * channels * bits / 8;
  for (std::uint32_t y = 0; y < kH; ++y) {
    TIFFWriteScanline(t, const_cast<std::uint8_t*>(samples.data()) + y * row, y, 0);
  }
  // Closing writes out the directory, so it has to come before the file is read back.
  TIFFClose(t);
  return fixtures::read_file(path);
}

// Jpeg and JpegReduced share the same encoded bytes and differ only in the decoder that reads
// them.
enum class Format { Jpeg, JpegReduced, Png, Webp };

Bytes encode(Format f, const Bytes& icc) {
  switch (f) {
    case Format::Jpeg:
    case Format::JpegReduced: return jpeg(picture(), 3, icc);
    case Format::Png: return png(picture(), icc, false);
    case Format::Webp: return webp(picture(), icc);
  }
  return {};
}

// A decoding error is recorded without stopping the test, and the caller goes on with a
// default-constructed image.
DecodedImage decode(Format f, const Bytes& bytes) {
  auto img = f == Format::Jpeg          ? image::decoders::decode_jpeg(bytes)
             : f == Format::JpegReduced ? image::decoders::decode_jpeg_reduced(bytes, 8)
             : f == Format::Png         ? image::decoders::decode_png(bytes)
                                        : image::decoders::decode_webp(bytes);
  EXPECT_TRUE(img) << img.error();
  return img ? std::move(*img) : DecodedImage{};
}

const char* name(Format f) {
  switch (f) {
    case Format::Jpeg: return "JPEG";
    case Format::JpegReduced: return "JPEG reduced";
    case Format::Png: return "PNG";
    case Format::Webp: return "WebP";
  }
  return "";
}

constexpr Format kFormats[] = {Format::Jpeg, Format::JpegReduced, Format::Png, Format::Webp};

}  // namespace

// The expected colours are computed from the decoded plain file rather than from picture(), so
// loss from the codec is in both sides and only the profile conversion is measured.
TEST(ColourDecode, EmbeddedWideGamutProfilesGiveSrgb) {
  struct Space {
    const char* name;
    Bytes icc;
    const colour_reference::Space& space;
  } spaces[] = {
      {"Adobe RGB", colour_profiles::adobe_rgb(), colour_reference::adobe_rgb()},
      {"ProPhoto RGB", colour_profiles::prophoto(), colour_reference::prophoto()},
      {"Display P3", colour_profiles::display_p3(), colour_reference::display_p3()},
  };
  for (const auto& s : spaces) {
    // The encoders take an empty profile to mean none, so a missing one would otherwise show up as
    // wrong colours.
    ASSERT_FALSE(s.icc.empty()) << s.name << ": profile package missing";
    for (Format f : kFormats) {
      SCOPED_TRACE(testing::Message() << s.name << " in " << name(f));
      const DecodedImage plain = decode(f, encode(f, {}));
      const DecodedImage managed = decode(f, encode(f, s.icc));
      ASSERT_EQ(managed.layout, plain.layout);
      ASSERT_EQ(managed.data.size(), plain.data.size());
      // Taken from the decoded layout, so the loop also steps correctly over an alpha channel;
      // only the first three channels are compared.
      const std::size_t ch = image::channels(plain.layout);
      double total = 0, worst = 0, moved = 0;
      for (std::size_t i = 0; i < plain.pixel_count(); ++i) {
        const std::uint8_t* p = plain.data.data() + i * ch;
        const auto want = colour_reference::to_srgb8(s.space, p[0], p[1], p[2]);
        for (int c = 0; c < 3; ++c) {
          const double d = std::abs(managed.data[i * ch + c] - want[c]);
          total += d;
          worst = std::max(worst, d);
          moved += std::abs(managed.data[i * ch + c] - p[c]);
        }
      }
      const double n = plain.pixel_count() * 3.0;
      EXPECT_LE(worst, 2.0);
      EXPECT_LE(total / n, 0.6);
      // Guards against a comparison that means nothing: a decoder that ignored the profile would
      // give a mean shift of 0.
      EXPECT_GT(moved / n, 2.0) << "the colours should have changed";
    }
  }
}

TEST(ColourDecode, SrgbProfilesAndDamagedOnesDecodeAsWithout) {
  auto damaged = colour_profiles::adobe_rgb();
  ASSERT_FALSE(damaged.empty());
  damaged.resize(300);  // the tag table points past the end
  struct Case {
    const char* name;
    Bytes icc;
  } cases[] = {{"sRGB", colour_profiles::srgb()}, {"damaged", damaged}, {"random bytes", Bytes(400, 0x37)}};
  for (const auto& c : cases) {
    for (Format f : kFormats) {
      SCOPED_TRACE(testing::Message() << c.name << " in " << name(f));
      // Equality is byte for byte, with no tolerance, so even a conversion that rounds a few
      // values differently would fail.
      EXPECT_EQ(decode(f, encode(f, c.icc)).data, decode(f, encode(f, {})).data);
    }
  }
  // A PNG's sRGB chunk wins over its iCCP profile.
  const Bytes both = png(picture(), colour_profiles::adobe_rgb(), true);
  // Applying the Adobe RGB profile would shift the colours, so equality with the bare file shows
  // that it was passed over.
  EXPECT_EQ(decode(Format::Png, both).data, decode(Format::Png, encode(Format::Png, {})).data);
}

TEST(ColourDecode, LargeProfileSplitOverSeveralJpegMarkers) {
  // ProPhoto with a long private tag would do; a CMYK profile is large by nature.
  const Bytes cmyk_icc = colour_profiles::cmyk();
  // One marker segment holds at most 65535 bytes including its 2-byte length, and the ICC
  // signature and piece numbers take 14 more, leaving 65519 for profile data.
  ASSERT_GT(cmyk_icc.size(), 65519u) << "want a profile that needs several APP2 markers";
  Bytes ink(kW * kH * 4);
  for (std::size_t i = 0; i < kW * kH; ++i) {
    // Adobe's inverted CMYK (libjpeg writes the Adobe marker for CMYK): 255 is no ink.
    const std::uint8_t cyan = static_cast<std::uint8_t>(i % kW >= kW / 2 ? 255 : 0);  // right half
    // The variable holds the amount of ink and the sample its inverse: the right half has 255 of
    // ink and stores 0, the left half has 0 and stores 255.
    ink[i * 4] = static_cast<std::uint8_t>(255 - cyan);
    ink[i * 4 + 1] = 255;
    ink[i * 4 + 2] = 255;
    ink[i * 4 + 3] = 255;
  }
  const DecodedImage naive = decode(Format::Jpeg, jpeg(ink, 4, {}));
  const DecodedImage managed = decode(Format::Jpeg, jpeg(ink, 4, cmyk_icc));
  ASSERT_EQ(managed.layout, image::PixelLayout::Rgb8);
  auto at = [](const DecodedImage& img, std::uint32_t x, std::uint32_t y, int c) {
    return int{img.data[(y * kW + x) * 3 + c]};
  };
  // Paper is white either way; printed cyan is a lighter, less saturated blue-green than the
  // naive formula's pure (0, 255, 255).
  for (int c = 0; c < 3; ++c) EXPECT_GE(at(managed, 3, 5, c), 235);
  // Both sample columns, 3 and 45, lie well away from the colour edge at column 24, so compression
  // artefacts there do not reach them.
  const int r = at(managed, kW - 3, 5, 0), g = at(managed, kW - 3, 5, 1), b = at(managed, kW - 3, 5, 2);
  EXPECT_LT(r, 90);
  EXPECT_GT(g, 130);
  EXPECT_LT(g, 230);
  EXPECT_GT(b, 190);
  EXPECT_LE(at(naive, kW - 3, 5, 0), 5);
  // Green is at least 250 without the profile and below 230 with it, so the two ranges cannot
  // overlap and the profile must have taken effect.
  EXPECT_GE(at(naive, kW - 3, 5, 1), 250);
}

TEST(ColourDecode, AvifCodePointsAndTiffProfiles) {
  const auto rgb = picture();
  struct Case {
    const char* name;
    Bytes plain, managed;
    const colour_reference::Space& space;
  } cases[] = {
      {"AVIF Display P3", avif(rgb, 1, 13), avif(rgb, 12, 13), colour_reference::display_p3()},
      {"AVIF BT.2020", avif(rgb, 1, 13), avif(rgb, 9, 1), colour_reference::bt2020()},
      {"TIFF Adobe RGB", tiff_file(rgb, 3, 8, {}), tiff_file(rgb, 3, 8, colour_profiles::adobe_rgb()), colour_reference::adobe_rgb()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.plain.empty());
    auto plain = image::decoders::decode(*image::detect_format(c.plain), c.plain);
    auto managed = image::decoders::decode(*image::detect_format(c.managed), c.managed);
    ASSERT_TRUE(plain && managed);
    ASSERT_EQ(plain->data.size(), managed->data.size());
    double worst = 0;
    for (std::size_t i = 0; i < plain->pixel_count(); ++i) {
      // The step of 3 relies on both images being 8-bit RGB without alpha.
      const std::uint8_t* p = plain->data.data() + i * 3;
      const auto want = colour_reference::to_srgb8(c.space, p[0], p[1], p[2]);
      for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(double(managed->data[i * 3 + k]) - want[k]));
    }
    EXPECT_LE(worst, 2.0);
  }
  // PQ is left as decoded.
  auto sdr = image::decoders::decode_avif(avif(rgb, 9, 13));
  auto pq = image::decoders::decode_avif(avif(rgb, 9, 16));
  ASSERT_TRUE(sdr && pq);
  auto bt709 = image::decoders::decode_avif(avif(rgb, 1, 13));
  EXPECT_EQ(pq->data, bt709->data);
  // The BT.2020 file with the sRGB transfer must be converted, so it is the PQ transfer, not the
  // primaries, that leaves the other one alone.
  EXPECT_NE(sdr->data, bt709->data);

  // 16-bit CMYK TIFF through its profile: paper stays white, no 8-bit detour.
  Bytes ink(kW * kH * 8, 0);
  for (std::size_t i = 0; i < kW * kH; ++i) {
    // A pixel is four 16-bit samples, 8 bytes, and cyan is the first. Setting both of its bytes
    // gives 0xFFFF in either byte order. Ink is not inverted here, unlike in the JPEG test.
    if (i % kW >= kW / 2) ink[i * 8] = ink[i * 8 + 1] = 0xff;  // full cyan on the right
  }
  auto cmyk = image::decoders::decode_tiff(tiff_file(ink, 4, 16, colour_profiles::cmyk()));
  ASSERT_TRUE(cmyk) << cmyk.error();
  ASSERT_EQ(cmyk->layout, image::PixelLayout::Rgb16);
  auto at = [&](std::uint32_t x, int c) {
    std::uint16_t v;
    // The pixel data is a byte vector, so the 16-bit sample is copied out instead of read through
    // a cast pointer. Pixel 2 of row 5 starts at (240 + 2) * 6 = 1452.
    std::memcpy(&v, cmyk->data.data() + (5 * kW + x) * 6 + c * 2, 2);
    // 65535 / 257 = 255, which brings the value to the 8-bit scale and lets the bounds match those
    // of the JPEG test.
    return v / 257.0;
  };
  for (int c = 0; c < 3; ++c) EXPECT_GE(at(2, c), 235);
  EXPECT_LT(at(kW - 2, 0), 90);
  EXPECT_GT(at(kW - 2, 2), 190);
}
