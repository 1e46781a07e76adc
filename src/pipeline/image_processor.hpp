#pragma once
// The compression pipeline: check, detect, decode, encode, compare. Never writes a file.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "compression/output_format.hpp"
#include "image/format.hpp"
#include "pipeline/compression_result.hpp"

class ImageProcessor {
 public:
  static constexpr std::uint64_t kMaxFileSize = 104'857'600;  // 100 MiB

  // Synchronous; safe to call from several threads at once.
  [[nodiscard]] static Result<CompressionResult> process(const std::string& path, std::uint8_t level,
                                                         const std::optional<std::string>& format);

  // The format used when none is requested (a GIF source never reaches this choice).
  static compression::OutputFormat default_format(image::SourceFormat source);

  // Builds the result from the source size and bytes and the encoder's output.
  static CompressionResult build_result(std::uint64_t source_size, std::vector<std::uint8_t> source,
                                        std::vector<std::uint8_t> encoded, std::string format_word);
};
