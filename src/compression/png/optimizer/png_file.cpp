/*
 * Serialises PNG files into memory, from a Raster plus a finished zlib stream or from a ready list
 * of chunks. Both paths start with the signature and write through put_chunk, which adds the
 * length and a freshly computed CRC, so a Chunk needs to carry only its type and payload.
 */
#include "compression/png/optimizer/png_file.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>

namespace compression::png::optimizer {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::size_t kMaxChunk = 0x7FFFFFFF;

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// type needs four bytes but no terminator, as Chunk::type has none. data must not point into out,
// which may reallocate while growing.
void put_chunk(std::vector<std::uint8_t>& out, const char* type, std::span<const std::uint8_t> data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  // Taken after the length field, because the CRC covers only the type and payload.
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put32(out, libdeflate_crc32(0, out.data() + start, out.size() - start));
}

}  // namespace

std::vector<std::uint8_t> assemble(const Raster& r, std::span<const std::uint8_t> zlib, std::span<const Chunk> before,
                                   std::span<const Chunk> after) {
  std::vector<std::uint8_t> out(kSignature, kSignature + 8);
  out.reserve(zlib.size() + 1024);
  std::vector<std::uint8_t> ihdr;
  put32(ihdr, r.width);
  put32(ihdr, r.height);
  ihdr.push_back(r.bit_depth);
  ihdr.push_back(static_cast<std::uint8_t>(r.color_type));
  ihdr.insert(ihdr.end(), {0, 0, 0});  // deflate, adaptive filtering, not interlaced
  put_chunk(out, "IHDR", ihdr);
  for (const auto& c : before) put_chunk(out, c.type.data(), c.data);

  if (r.color_type == ColorType::Indexed) {
    std::vector<std::uint8_t> plte;
    std::vector<std::uint8_t> trns;
    for (const auto& e : r.palette) {
      plte.insert(plte.end(), {e[0], e[1], e[2]});
      // Trailing opaque entries are cut below, since decoders take missing ones as opaque: alphas
      // 0, 128, 255, 255 are written as 0, 128.
      trns.push_back(e[3]);
    }
    while (!trns.empty() && trns.back() == 255) trns.pop_back();
    put_chunk(out, "PLTE", plte);
    if (!trns.empty()) put_chunk(out, "tRNS", trns);
  } else if (r.key) {
    std::vector<std::uint8_t> trns;
    // Key samples take two bytes whatever the bit depth; an 8-bit key of 200 is written as 0, 200.
    const std::size_t n = r.color_type == ColorType::Gray ? 1 : 3;
    for (std::size_t i = 0; i < n; ++i) {
      trns.push_back(static_cast<std::uint8_t>((*r.key)[i] >> 8));
      trns.push_back(static_cast<std::uint8_t>((*r.key)[i]));
    }
    put_chunk(out, "tRNS", trns);
  }

  // An empty stream still gets one IDAT, and 3,000,000,000 bytes are split into 2,147,483,647 and
  // 852,516,353.
  for (std::size_t pos = 0; pos < zlib.size() || pos == 0; pos += kMaxChunk) {
    put_chunk(out, "IDAT", zlib.subspan(pos, std::min(kMaxChunk, zlib.size() - pos)));
    if (zlib.empty()) break;
  }
  for (const auto& c : after) put_chunk(out, c.type.data(), c.data);
  put_chunk(out, "IEND", {});
  return out;
}

// Keeps the given order and adds no chunks, so IHDR and IEND must already be in the list.
std::vector<std::uint8_t> assemble_chunks(std::span<const Chunk> chunks) {
  std::vector<std::uint8_t> out(kSignature, kSignature + 8);
  for (const auto& c : chunks) put_chunk(out, c.type.data(), c.data);
  return out;
}

}  // namespace compression::png::optimizer
