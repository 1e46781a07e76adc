#pragma once
// What a compression's output is to be beside its level and format: its size and the
// metadata it carries. Both fronts fill one of these; the default is a full-size output
// with no metadata, byte for byte what a compression gave before these options existed.
#include <cstdint>
#include <optional>

namespace pipeline {

enum class MetadataPolicy { RemoveAll, KeepWithoutLocation, KeepAll };

struct OutputOptions {
  // The longer side of the output, in pixels (16 to 65535); a smaller image is never
  // enlarged. Nothing: the source's own size.
  std::optional<std::uint32_t> long_edge;
  MetadataPolicy metadata = MetadataPolicy::RemoveAll;
  bool operator==(const OutputOptions&) const = default;
};

inline constexpr std::uint32_t kMinLongEdge = 16;
inline constexpr std::uint32_t kMaxLongEdge = 65535;

}  // namespace pipeline
