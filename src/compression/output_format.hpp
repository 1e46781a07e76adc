#pragma once
// The output formats and the one table from a format to its encoder. A format word is the
// lower-case text that names a format where it travels (requests, results, statistics):
// "jpg" and "jpeg" name the same format and each keeps its own spelling there.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "image/decoded_image.hpp"

namespace compression {

enum class OutputFormat : std::uint8_t { Jpeg, Png, WebP, Avif };

// "jpg", "jpeg", "png", "webp", "avif", exactly as written; nothing for any other word.
std::optional<OutputFormat> parse_format_word(std::string_view word);

// The format's own word: "jpeg", "png", "webp", "avif".
std::string_view format_word(OutputFormat format);

// The lossy quality of a level: 90 - 0.6 * level rounded to single precision at each
// step, then held within 30 to 90. Level 0 gives exactly 90.
float lossy_quality(std::uint8_t level);

// Encodes img in format at level (0 to 100): JPEG, WebP and AVIF at lossy_quality(level);
// PNG lossless up to level 50 and palette-quantised above. The error texts are the
// encoder's own (jpeg.hpp, png/png.hpp, webp.hpp, avif.hpp).
[[nodiscard]] Result<std::vector<std::uint8_t>> encode(OutputFormat format, const image::DecodedImage& img,
                                                       std::uint8_t level);
// The same, for a raster the caller gives up: AVIF releases it before its encoder runs.
[[nodiscard]] Result<std::vector<std::uint8_t>> encode(OutputFormat format, image::DecodedImage&& img,
                                                       std::uint8_t level);

}  // namespace compression
