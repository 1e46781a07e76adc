#pragma once
// Animated GIF re-quantisation: every frame redrawn with one new global palette.
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace compression::gif::simple_quant {

[[nodiscard]] Result<std::vector<std::uint8_t>> compress(const std::string& path, std::uint8_t quality);

}  // namespace compression::gif::simple_quant
