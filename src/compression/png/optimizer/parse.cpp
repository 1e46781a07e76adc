/*
 * Decodes a PNG with libspng into a Raster and separately collects its chunks. read_chunks walks
 * the container by hand, while the pixels come from the decoder, so parse goes over the same bytes
 * twice. After decoding, the order matters: samples are widened to whole bytes, the key is scaled
 * with them, and only then does key_to_alpha turn the key into alpha. Failures return early with a
 * message and no partial result.
 */
#include "compression/png/optimizer/parse.hpp"

#include <spng.h>

#include <cstring>
#include <memory>
#include <string>

#include "image/decoded_image.hpp"

namespace compression::png::optimizer {

namespace {

struct CtxDeleter {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::uint32_t kMaxDimension = 65'535;
constexpr std::uint64_t kMaxPixels = 500'000'000;
// 64 MiB, given to libspng both as the limit for one chunk and as the limit for its chunk cache.
constexpr std::size_t kChunkLimit = 64u << 20;

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Widens packed samples of depth < 8 to one byte each; grey is scaled to the full range.
std::vector<std::uint8_t> widen(const std::vector<std::uint8_t>& packed, std::uint32_t width, std::uint32_t height,
                                int depth, bool scale) {
  // Each packed row starts on a byte boundary, so its length is rounded up: 5 samples of 2 bits
  // take 2 bytes.
  const std::size_t in_row = (static_cast<std::size_t>(width) * depth + 7) / 8;
  const unsigned max = (1u << depth) - 1;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = packed.data() + y * in_row;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t bit = static_cast<std::size_t>(x) * depth;
      // The first sample sits in the highest bits. At depth 2, x = 5 starts at bit 10, so byte 1
      // is shifted right by 8 - 2 - 2 = 4; a grey value of 1 then scales to 1 * 255 / 3 = 85.
      const unsigned v = (row[bit / 8] >> (8 - depth - bit % 8)) & max;
      out[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(scale ? v * 255 / max : v);
    }
  }
  return out;
}

// Grey or RGB with a transparent key colour becomes grey+alpha or RGBA.
void key_to_alpha(Raster& r) {
  // Needs r.key set and a depth of 8 or 16; a lower depth would make bps 0.
  const std::size_t ch = r.channels();
  const std::size_t bps = r.bit_depth / 8;
  const std::size_t in_px = ch * bps;
  const std::size_t out_px = (ch + 1) * bps;
  const std::uint16_t max = r.bit_depth == 16 ? 0xFFFF : 0xFF;
  std::vector<std::uint8_t> out(r.pixel_count() * out_px);
  for (std::size_t i = 0; i < r.pixel_count(); ++i) {
    const std::uint8_t* p = r.data.data() + i * in_px;
    std::uint8_t* q = out.data() + i * out_px;
    std::memcpy(q, p, in_px);
    // One channel that differs from the key is enough to leave the pixel opaque.
    bool match = true;
    for (std::size_t c = 0; c < ch; ++c) {
      const std::uint16_t v = bps == 2 ? static_cast<std::uint16_t>(p[2 * c] << 8 | p[2 * c + 1]) : p[c];
      match = match && v == (*r.key)[c];
    }
    const std::uint16_t a = match ? 0 : max;
    if (bps == 2) {
      q[in_px] = static_cast<std::uint8_t>(a >> 8);
      q[in_px + 1] = static_cast<std::uint8_t>(a);
    } else {
      q[in_px] = static_cast<std::uint8_t>(a);
    }
  }
  r.data = std::move(out);
  r.color_type = r.color_type == ColorType::Gray ? ColorType::GrayAlpha : ColorType::Rgba;
  r.key.reset();
}

}  // namespace

// Copies each payload, so the chunks do not depend on png afterwards. The stored CRC is skipped
// without comparison, and a list that ends without IEND is still returned.
Result<std::vector<Chunk>> read_chunks(std::span<const std::uint8_t> png) {
  if (png.size() < 8 || std::memcmp(png.data(), kSignature, 8) != 0) return fail("not a PNG file");
  std::vector<Chunk> chunks;
  std::size_t pos = 8;
  while (pos < png.size()) {
    // Length, type and CRC take 12 bytes. Checking for them first keeps the subtraction in the
    // length test below from wrapping; with 20 bytes left, a payload of up to 8 fits.
    if (png.size() - pos < 12) return fail("truncated chunk");
    const std::uint32_t len = be32(png.data() + pos);
    if (len > 0x7FFFFFFFu || png.size() - pos - 12 < len) return fail("truncated chunk");
    Chunk c;
    std::memcpy(c.type.data(), png.data() + pos + 4, 4);
    c.data.assign(png.data() + pos + 8, png.data() + pos + 8 + len);
    pos += 12 + static_cast<std::size_t>(len);
    const bool end = std::memcmp(c.type.data(), "IEND", 4) == 0;
    chunks.push_back(std::move(c));
    if (end) break;
  }
  return chunks;
}

Result<ParsedPng> parse(std::span<const std::uint8_t> png) {
  auto chunks = read_chunks(png);
  if (!chunks) return fail(chunks.error());

  std::unique_ptr<spng_ctx, CtxDeleter> ctx(spng_ctx_new(0));
  if (!ctx) return fail("out of memory");
  spng_set_image_limits(ctx.get(), kMaxDimension, kMaxDimension);
  spng_set_chunk_limits(ctx.get(), kChunkLimit, kChunkLimit);
  if (int e = spng_set_png_buffer(ctx.get(), png.data(), png.size())) return fail(spng_strerror(e));
  spng_ihdr ihdr{};
  if (int e = spng_get_ihdr(ctx.get(), &ihdr)) return fail(spng_strerror(e));
  // Both sides can be within their limits and the product still too large: 30,000 by 20,000 is
  // 600,000,000 pixels.
  if (static_cast<std::uint64_t>(ihdr.width) * ihdr.height > kMaxPixels) return fail("image has too many pixels");

  ParsedPng out;
  Raster& r = out.raster;
  r.width = ihdr.width;
  r.height = ihdr.height;
  r.color_type = static_cast<ColorType>(ihdr.color_type);
  r.bit_depth = ihdr.bit_depth;

  std::size_t size = 0;
  if (int e = spng_decoded_image_size(ctx.get(), SPNG_FMT_RAW, &size)) return fail(spng_strerror(e));
  // A few bytes can declare gigabytes; what we write ourselves never needs more than the
  // raster it came from.
  if (auto fits = image::check_allocation_bytes(size); !fits) return fail(fits.error());
  std::vector<std::uint8_t> raw(size);
  if (int e = spng_decode_image(ctx.get(), raw.data(), raw.size(), SPNG_FMT_RAW, 0)) return fail(spng_strerror(e));

  spng_trns trns{};
  const bool has_trns = spng_get_trns(ctx.get(), &trns) == 0;
  if (r.color_type == ColorType::Indexed) {
    spng_plte plte{};
    if (int e = spng_get_plte(ctx.get(), &plte)) return fail(spng_strerror(e));
    for (std::uint32_t i = 0; i < plte.n_entries; ++i) {
      // tRNS may list fewer entries than the palette; the remaining ones are opaque.
      const std::uint8_t a = has_trns && i < trns.n_type3_entries ? trns.type3_alpha[i] : 255;
      r.palette.push_back({plte.entries[i].red, plte.entries[i].green, plte.entries[i].blue, a});
    }
  } else if (has_trns && r.color_type == ColorType::Gray) {
    r.key = std::array<std::uint16_t, 3>{trns.gray, 0, 0};
  } else if (has_trns && r.color_type == ColorType::Rgb) {
    r.key = std::array<std::uint16_t, 3>{trns.red, trns.green, trns.blue};
  }

  if (r.bit_depth < 8) {
    const bool grey = r.color_type == ColorType::Gray;
    r.data = widen(raw, r.width, r.height, r.bit_depth, grey);
    // The key is stored at the file's depth, so it is scaled just as widen scaled the samples, or
    // the two would no longer match: at depth 4, key 5 becomes 5 * 255 / 15 = 85.
    if (grey && r.key) (*r.key)[0] = static_cast<std::uint16_t>((*r.key)[0] * 255 / ((1u << r.bit_depth) - 1));
    r.bit_depth = 8;
  } else {
    r.data = std::move(raw);
  }
  if (r.color_type == ColorType::Indexed) {
    for (std::uint8_t i : r.data) {
      if (i >= r.palette.size()) return fail("palette index out of range");
    }
  }
  if (r.key) key_to_alpha(r);

  // The chunks that carry the image itself are rebuilt; the others are kept aside.
  bool seen_idat = false;
  for (auto& c : *chunks) {
    const std::string type(c.type.data(), 4);
    if (type == "IDAT") {
      seen_idat = true;
      out.idat_bytes += c.data.size();
      continue;
    }
    // Transparency now lives in the palette or the alpha channel, and assemble writes the header
    // and palette from the Raster, so keeping these chunks would duplicate them.
    if (type == "IHDR" || type == "PLTE" || type == "tRNS" || type == "IEND") continue;
    (seen_idat ? out.after_idat : out.before_idat).push_back(std::move(c));
  }
  return out;
}

}  // namespace compression::png::optimizer
