#pragma once
// Our lossless PNG optimiser: parses a PNG, applies lossless reductions (bit depth,
// colour type, palette, grey), optionally the alpha optimisation, chooses row filters,
// and deflates with libdeflate. The result decodes to the same pixels (fully transparent
// pixels' colours excepted when alpha optimisation is on) and is never larger than the input.
#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "compression/png/optimizer/options.hpp"

namespace compression::png::optimizer {

// Errors are the parser's texts (malformed or unsupported input).
[[nodiscard]] Result<std::vector<std::uint8_t>> optimize(std::span<const std::uint8_t> png, const Options& options);

}  // namespace compression::png::optimizer
