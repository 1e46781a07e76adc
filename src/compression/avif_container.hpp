#pragma once
// The AVIF (HEIF) container around one AV1 still image and, optionally, its alpha plane
// as an auxiliary image: ftyp; meta with hdlr, pitm, iloc, iinf, iref/auxl, iprp
// (ispe, pixi, av1C, colr nclx, auxC); mdat.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/result.hpp"

namespace compression::avif {

struct Av1Item {
  std::vector<std::uint8_t> obus;       // sequence header and frame OBUs, no temporal delimiter
  std::array<std::uint8_t, 4> av1c{};   // AV1CodecConfigurationRecord without config OBUs
  std::uint8_t channels = 3;            // 3 for colour, 1 for alpha
  std::uint8_t bit_depth = 10;
};

// Colour signalled in the colr box: code points of ISO/IEC 23091-4.
struct Nclx {
  std::uint16_t primaries = 1;
  std::uint16_t transfer = 13;
  std::uint16_t matrix = 6;
  bool full_range = true;
};

// Fails only when the payload does not fit the 32-bit offsets.
[[nodiscard]] Result<std::vector<std::uint8_t>> write_container(std::uint32_t width, std::uint32_t height,
                                                                 const Av1Item& color, const Nclx& nclx,
                                                                 const std::optional<Av1Item>& alpha);

}  // namespace compression::avif
