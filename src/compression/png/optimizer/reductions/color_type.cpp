/*
 * These reductions remove channels that carry no information of their own. Each scans the pixels
 * first and gives up at the first one that rules it out, so the output buffer is allocated after
 * the test has passed. Removing alpha, whether opaque or replaced by a key, goes through one
 * shared copy routine, while the grey reduction does its own copying because alpha moves next to
 * the single grey sample. The input is never modified.
 */
#include <bit>
#include <cstring>
#include <vector>

#include "compression/png/optimizer/reductions/reductions.hpp"

namespace compression::png::optimizer {

namespace {

// Copies every pixel's first `keep` channels (all bytes of each sample).
Raster drop_channels(const Raster& r, ColorType to, std::size_t keep, std::size_t first = 0) {
  // Offsets are in whole bytes, so the depth must be 8 or 16; the callers check this.
  const std::size_t bps = r.bit_depth / 8;
  const std::size_t in_px = r.channels() * bps;
  const std::size_t out_px = keep * bps;
  Raster out = r.without_samples();
  out.color_type = to;
  out.data.resize(r.pixel_count() * out_px);
  for (std::size_t i = 0; i < r.pixel_count(); ++i) {
    std::memcpy(out.data.data() + i * out_px, r.data.data() + i * in_px + first * bps, out_px);
  }
  return out;
}

}  // namespace

std::optional<Raster> remove_opaque_alpha(const Raster& r) {
  if (!r.has_alpha_channel() || r.bit_depth < 8) return std::nullopt;
  const std::size_t bps = r.bit_depth / 8;
  const std::size_t px = r.channels() * bps;
  for (std::size_t i = 0; i < r.pixel_count(); ++i) {
    const std::uint8_t* a = r.data.data() + i * px + px - bps;
    // A 16-bit alpha is opaque only at 0xFFFF, so both bytes count: 0xFFFE keeps the channel.
    if (a[0] != 0xFF || (bps == 2 && a[1] != 0xFF)) return std::nullopt;
  }
  const bool grey = r.color_type == ColorType::GrayAlpha;
  return drop_channels(r, grey ? ColorType::Gray : ColorType::Rgb, grey ? 1 : 3);
}

std::optional<Raster> reduce_to_grey(const Raster& r) {
  if ((r.color_type != ColorType::Rgb && r.color_type != ColorType::Rgba) || r.bit_depth < 8) return std::nullopt;
  const std::size_t bps = r.bit_depth / 8;
  const std::size_t px = r.channels() * bps;
  for (std::size_t i = 0; i < r.pixel_count(); ++i) {
    const std::uint8_t* p = r.data.data() + i * px;
    if (std::memcmp(p, p + bps, bps) != 0 || std::memcmp(p, p + 2 * bps, bps) != 0) return std::nullopt;
  }
  // A grey image's key is one value, so a key such as (10, 10, 12) cannot be carried over.
  if (r.key && ((*r.key)[0] != (*r.key)[1] || (*r.key)[0] != (*r.key)[2])) return std::nullopt;
  const bool alpha = r.color_type == ColorType::Rgba;
  Raster out = r.without_samples();
  out.color_type = alpha ? ColorType::GrayAlpha : ColorType::Gray;
  const std::size_t out_px = (alpha ? 2 : 1) * bps;
  out.data.resize(r.pixel_count() * out_px);
  for (std::size_t i = 0; i < r.pixel_count(); ++i) {
    const std::uint8_t* p = r.data.data() + i * px;
    std::uint8_t* q = out.data.data() + i * out_px;
    std::memcpy(q, p, bps);
    // RGBA 7, 7, 7, 90 becomes 7, 90: alpha is read from the fourth sample and written to the
    // second.
    if (alpha) std::memcpy(q + bps, p + 3 * bps, bps);
  }
  if (out.key) out.key = std::array<std::uint16_t, 3>{(*r.key)[0], 0, 0};
  return out;
}

std::optional<Raster> alpha_to_key(const Raster& r) {
  if (!r.has_alpha_channel() || r.bit_depth != 8) return std::nullopt;
  const bool grey = r.color_type == ColorType::GrayAlpha;
  const std::size_t colour = grey ? 1 : 3;
  const std::size_t px = colour + 1;
  // One bit per possible colour: 256 for grey, 2^24 (2 MiB) for RGB.
  std::vector<std::uint64_t> used(grey ? 4 : (1u << 24) / 64, 0);
  bool any_transparent = false;
  for (std::size_t i = 0; i < r.pixel_count(); ++i) {
    const std::uint8_t* p = r.data.data() + i * px;
    const std::uint8_t a = p[colour];
    if (a == 0) {
      any_transparent = true;
    } else if (a == 0xFF) {
      const std::uint32_t c = grey ? p[0] : (std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2]);
      // Colour (0, 1, 2) packs to 258, which is bit 2 of word 4. Colours of transparent pixels are
      // not marked, so they stay available as the key.
      used[c / 64] |= std::uint64_t{1} << (c % 64);
    } else {
      // A key makes a pixel either fully transparent or opaque, so one partial alpha ends the
      // attempt.
      return std::nullopt;
    }
  }
  if (!any_transparent) return std::nullopt;
  std::optional<std::uint32_t> free;
  for (std::size_t w = 0; w < used.size() && !free; ++w) {
    // Takes the lowest unused colour: a word ending in binary 0111 has three trailing ones, so bit
    // 3 is free. The test for a full word keeps the count below 64.
    if (used[w] != ~std::uint64_t{0}) free = static_cast<std::uint32_t>(w * 64 + std::countr_one(used[w]));
  }
  if (!free) return std::nullopt;
  const std::uint8_t key[3] = {static_cast<std::uint8_t>(grey ? *free : *free >> 16),
                               static_cast<std::uint8_t>(*free >> 8), static_cast<std::uint8_t>(*free)};
  Raster out = drop_channels(r, grey ? ColorType::Gray : ColorType::Rgb, colour);
  for (std::size_t i = 0; i < r.pixel_count(); ++i) {
    // Transparent pixels may hold different colours, even ones that opaque pixels use, so each is
    // repainted with the key; otherwise it would turn opaque.
    if (r.data[i * px + colour] == 0) std::memcpy(out.data.data() + i * colour, key, colour);
  }
  out.key = grey ? std::array<std::uint16_t, 3>{key[0], 0, 0} : std::array<std::uint16_t, 3>{key[0], key[1], key[2]};
  return out;
}

}  // namespace compression::png::optimizer
