#include "compression/output_format.hpp"

#include <utility>

#include "compression/avif.hpp"
#include "compression/jpeg.hpp"
#include "compression/png/png.hpp"
#include "compression/webp.hpp"

namespace compression {

std::optional<OutputFormat> parse_format_word(std::string_view word) {
  if (word == "jpg" || word == "jpeg") return OutputFormat::Jpeg;
  if (word == "png") return OutputFormat::Png;
  if (word == "webp") return OutputFormat::WebP;
  if (word == "avif") return OutputFormat::Avif;
  return std::nullopt;
}

std::string_view format_word(OutputFormat format) {
  switch (format) {
    case OutputFormat::Jpeg: return "jpeg";
    case OutputFormat::Png: return "png";
    case OutputFormat::WebP: return "webp";
    case OutputFormat::Avif: return "avif";
  }
  return "png";
}

float lossy_quality(std::uint8_t level) {
  constexpr float kSlope = -0.6f;  // bits BF19999A
  float q = static_cast<float>(level) * kSlope;  // rounded to single precision
  q = q + 90.0f;
  if (q < 30.0f) q = 30.0f;
  if (q > 90.0f) q = 90.0f;
  return q;
}

Result<std::vector<std::uint8_t>> encode(OutputFormat format, const image::DecodedImage& img, std::uint8_t level) {
  switch (format) {
    case OutputFormat::Jpeg: return jpeg::compress(img, lossy_quality(level));
    case OutputFormat::Png: return level <= 50 ? png::compress_lossless(img, level) : png::compress_lossy(img, level);
    case OutputFormat::WebP: return webp::compress(img, lossy_quality(level));
    case OutputFormat::Avif: return avif::compress(img, lossy_quality(level));
  }
  return fail("no encoder for this format");
}

Result<std::vector<std::uint8_t>> encode(OutputFormat format, image::DecodedImage&& img, std::uint8_t level) {
  if (format == OutputFormat::Avif) return avif::compress(std::move(img), lossy_quality(level));
  return encode(format, std::as_const(img), level);
}

}  // namespace compression
