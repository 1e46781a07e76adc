#pragma once
// What a file's header says about the picture, without decoding: enough to estimate the
// memory a compression will need before it is admitted. Headers are not validated beyond
// what is read; a file that probes fine can still fail to decode.
#include <cstdint>
#include <optional>
#include <span>

#include "image/format.hpp"

namespace image {

struct ImageInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bytes_per_pixel = 4;  // of the raster the decoder will produce
};

// How many leading bytes probe() wants to see; it works with fewer when the header is short.
inline constexpr std::size_t kProbeBytes = 256 * 1024;

// Nothing when the format keeps its dimensions elsewhere or the header is cut short.
[[nodiscard]] std::optional<ImageInfo> probe(SourceFormat format, std::span<const std::uint8_t> head);

}  // namespace image
