#pragma once
// Reads a PNG into the optimiser's working form: every sample 8 or 16 bits (lower grey
// depths are scaled up, palette indices widened), transparency keys turned into an alpha
// channel, and the ancillary chunks kept aside in file order.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "compression/png/optimizer/raster.hpp"

namespace compression::png::optimizer {

struct Chunk {
  std::array<char, 4> type{};
  std::vector<std::uint8_t> data;
};

struct ParsedPng {
  Raster raster;
  std::vector<Chunk> before_idat;  // ancillary chunks, in file order
  std::vector<Chunk> after_idat;
  std::size_t idat_bytes = 0;      // total length of the compressed image data
};

// Width and height up to 65,535 and at most 500,000,000 pixels; CRC errors, bad palette
// indices and truncated data are errors.
[[nodiscard]] Result<ParsedPng> parse(std::span<const std::uint8_t> png);

// Walks the chunk list after the signature; fails on truncation or a length beyond 2^31 - 1.
[[nodiscard]] Result<std::vector<Chunk>> read_chunks(std::span<const std::uint8_t> png);

}  // namespace compression::png::optimizer
