#pragma once
// The value of a successful compression; the JSON form keeps this field order.
#include <cstdint>
#include <string>
#include <vector>

struct CompressionResult {
  bool success = true;
  std::uint64_t original_size = 0;
  std::uint64_t compressed_size = 0;
  std::int64_t savings_bytes = 0;
  double savings_percent = 0.0;
  std::string message;
  std::vector<std::uint8_t> compressed_bytes;
  std::string output_format;
};
