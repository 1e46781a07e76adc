#pragma once
// The value of a compression. A failure is an error text, never a result, so the JSON form
// writes "success": true ahead of these fields, in this order.
#include <cstdint>
#include <string>
#include <vector>

struct CompressionResult {
  std::uint64_t original_size = 0;
  std::uint64_t compressed_size = 0;
  std::int64_t savings_bytes = 0;
  double savings_percent = 0.0;
  std::string message;
  std::vector<std::uint8_t> compressed_bytes;
  std::string output_format;
  bool kept_source = false;  // the bytes are the source's own (not serialised)
};
