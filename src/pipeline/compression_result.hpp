#pragma once
// The value of a compression. A failure is an error text, never a result, so the JSON form
// writes "success": true ahead of these fields, in this order.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct CompressionResult {
  // The picture's size before and after, both upright (after the EXIF orientation).
  struct Dimensions {
    std::uint32_t source_width = 0;
    std::uint32_t source_height = 0;
    std::uint32_t output_width = 0;
    std::uint32_t output_height = 0;
    bool operator==(const Dimensions&) const = default;
  };

  std::uint64_t original_size = 0;
  std::uint64_t compressed_size = 0;
  std::int64_t savings_bytes = 0;
  double savings_percent = 0.0;
  std::string message;
  std::vector<std::uint8_t> compressed_bytes;
  std::string output_format;
  // Set only when a long edge was asked for, and then written after output_format: a result
  // made without one serialises exactly as it always did.
  std::optional<Dimensions> dimensions;
  bool kept_source = false;  // the bytes are the source's own (not serialised)
};
