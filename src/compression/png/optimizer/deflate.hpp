#pragma once
// zlib streams from libdeflate (levels 1 to 12).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace compression::png::optimizer {

// The zlib stream of data, or nothing when it would be longer than limit bytes (the
// compressor gives up as soon as it runs out of room) or memory ran out.
std::optional<std::vector<std::uint8_t>> zlib_compress(std::span<const std::uint8_t> data, int level,
                                                       std::size_t limit);

}  // namespace compression::png::optimizer
