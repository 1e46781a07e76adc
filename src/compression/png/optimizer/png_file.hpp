#pragma once
// Assembles a PNG file from a raster's header fields and a finished zlib stream.
#include <cstdint>
#include <span>
#include <vector>

#include "compression/png/optimizer/parse.hpp"
#include "compression/png/optimizer/raster.hpp"

namespace compression::png::optimizer {

// Signature, IHDR, the `before` chunks, PLTE and tRNS (only as long as the last
// non-opaque palette entry; a key colour when set), IDAT (split where a chunk would
// exceed 2^31 - 1 bytes), the `after` chunks, IEND. Never interlaced.
std::vector<std::uint8_t> assemble(const Raster& r, std::span<const std::uint8_t> zlib, std::span<const Chunk> before,
                                   std::span<const Chunk> after);

// The file rebuilt from chunks as they are: critical ones and the given ancillary ones.
std::vector<std::uint8_t> assemble_chunks(std::span<const Chunk> chunks);

}  // namespace compression::png::optimizer
