/*
 * Recovers the filtered rows a PNG already holds and puts a newly compressed stream back among its
 * chunks. inflate_image_data derives the exact size from IHDR, joins the IDAT payloads and
 * inflates them in one call; assemble_with_image_data swaps the IDAT chunks and leaves the writing
 * to assemble_chunks. The rows keep their filter bytes, so they can be compressed again as they
 * are.
 */
#include "compression/png/optimizer/own_filtering.hpp"

#include <libdeflate.h>

#include <cstring>
#include <memory>

#include "compression/png/optimizer/png_file.hpp"

namespace compression::png::optimizer {

namespace {

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

bool is(const Chunk& c, const char* type) { return std::memcmp(c.type.data(), type, 4) == 0; }

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

int channels(std::uint8_t color_type) {
  switch (color_type) {
    case 0:
    case 3: return 1;
    case 4: return 2;
    case 2: return 3;
    case 6: return 4;
    default: return 0;
  }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> inflate_image_data(std::span<const Chunk> chunks) {
  if (chunks.empty() || !is(chunks[0], "IHDR") || chunks[0].data.size() != 13) return std::nullopt;
  const std::uint8_t* h = chunks[0].data.data();
  const std::uint64_t width = be32(h), height = be32(h + 4);
  const int ch = channels(h[9]);
  if (ch == 0 || h[12] != 0) return std::nullopt;  // unknown colour type, or interlaced
  // Rounds the row's bits up to whole bytes: 10 pixels of one 1-bit channel take 2 bytes, or 3
  // with the filter byte.
  const std::uint64_t row = (width * ch * h[8] + 7) / 8;
  const std::uint64_t size = height * (row + 1);

  std::vector<std::uint8_t> zlib;
  // One zlib stream may be cut at arbitrary points across IDAT chunks, so the pieces are joined in
  // order before inflating.
  for (const auto& c : chunks) {
    if (is(c, "IDAT")) zlib.insert(zlib.end(), c.data.begin(), c.data.end());
  }
  std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(libdeflate_alloc_decompressor());
  if (!d) return std::nullopt;
  std::vector<std::uint8_t> out(size);
  std::size_t actual = 0;
  // Passing &actual makes a short stream count as success, so the length is compared too; a longer
  // one fails for lack of room.
  if (libdeflate_zlib_decompress(d.get(), zlib.data(), zlib.size(), out.data(), out.size(), &actual) !=
          LIBDEFLATE_SUCCESS ||
      actual != size) {
    return std::nullopt;
  }
  for (std::uint64_t y = 0; y < height; ++y) {
    if (out[y * (row + 1)] > 4) return std::nullopt;  // not a filter type
  }
  return out;
}

std::vector<std::uint8_t> assemble_with_image_data(std::span<const Chunk> chunks, std::span<const std::uint8_t> zlib) {
  constexpr std::size_t kMaxChunk = 0x7FFFFFFF;
  std::vector<Chunk> out;
  bool placed = false;
  for (const auto& c : chunks) {
    if (!is(c, "IDAT")) {
      out.push_back(c);
      continue;
    }
    // The first IDAT's place has already taken the whole new stream.
    if (placed) continue;
    placed = true;
    // The pos == 0 test lets an empty stream still produce one IDAT.
    for (std::size_t pos = 0; pos == 0 || pos < zlib.size(); pos += kMaxChunk) {
      const auto part = zlib.subspan(pos, std::min(kMaxChunk, zlib.size() - pos));
      out.push_back({{'I', 'D', 'A', 'T'}, {part.begin(), part.end()}});
      if (zlib.empty()) break;
    }
  }
  return assemble_chunks(out);
}

}  // namespace compression::png::optimizer
