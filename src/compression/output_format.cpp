/*
 * Maps format words, source formats and levels to encoders. The lookups scan one constant table,
 * kWritten, so a format's words and its encoder are changed in one place, while encode has its own
 * switch that must cover each OutputFormat. A typical path goes from a word or a source format to
 * an OutputFormat, then through encode, which converts the level into the scale the chosen encoder
 * takes.
 */
#include "compression/output_format.hpp"

#include <utility>

#include "compression/avif.hpp"
#include "compression/jpeg.hpp"
#include "compression/png/png.hpp"
#include "compression/webp.hpp"

namespace compression {

namespace {

using image::SourceFormat;

// PNG is lossless up to level 50 and palette-quantised above; the others are lossy at every level.
constexpr int kPngLosslessUpTo = 50;

// Unused array slots are empty string_views, so code that reads extensions or requested has to
// skip empty entries.
constexpr std::array<WrittenFormat, 5> kWritten{{
    {"jpeg", "JPEG", "image/jpeg", {".jpg", ".jpeg", ".jpe", ".jfif"}, {"jpg", "jpeg"}, SourceFormat::Jpeg,
     OutputFormat::Jpeg, -1},
    {"png", "PNG", "image/png", {".png"}, {"png"}, SourceFormat::Png, OutputFormat::Png, kPngLosslessUpTo},
    {"webp", "WebP", "image/webp", {".webp"}, {"webp"}, SourceFormat::WebP, OutputFormat::WebP, -1},
    {"avif", "AVIF", "image/avif", {".avif"}, {"avif"}, SourceFormat::Avif, OutputFormat::Avif, -1},
    {"gif", "GIF", "image/gif", {".gif"}, {}, SourceFormat::Gif, std::nullopt, -1},
}};

}  // namespace

std::span<const WrittenFormat> written_formats() { return kWritten; }

const WrittenFormat* find_written_format(std::string_view word) {
  // Without this guard an empty word would equal PNG's unused second requested slot and return
  // PNG.
  if (word.empty()) return nullptr;
  for (const WrittenFormat& f : kWritten) {
    if (f.word == word || f.requested[0] == word || f.requested[1] == word) return &f;
  }
  return nullptr;
}

OutputFormat default_output(image::SourceFormat source) {
  if (source == SourceFormat::Heif) return OutputFormat::Jpeg;  // no HEIF encoder
  for (const WrittenFormat& f : kWritten) {
    // A GIF source matches its row but has no encoder there, so the loop runs on and PNG is
    // returned.
    if (f.source == source && f.encoder) return *f.encoder;
  }
  return OutputFormat::Png;
}

std::optional<OutputFormat> parse_format_word(std::string_view word) {
  // "gif" finds nothing here, since only requested is compared; find_written_format also compares
  // the format's own word.
  for (const WrittenFormat& f : kWritten) {
    if (!word.empty() && (f.requested[0] == word || f.requested[1] == word)) return f.encoder;
  }
  return std::nullopt;
}

std::string_view format_word(OutputFormat format) {
  for (const WrittenFormat& f : kWritten) {
    if (f.encoder == format) return f.word;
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
    // PNG takes the raw level, not lossy_quality: 50 is still lossless, 51 is quantised.
    case OutputFormat::Png: return level <= kPngLosslessUpTo ? png::compress_lossless(img, level) : png::compress_lossy(img, level);
    case OutputFormat::WebP: return webp::compress(img, lossy_quality(level));
    case OutputFormat::Avif: return avif::compress(img, lossy_quality(level));
  }
  return fail("no encoder for this format");
}

Result<std::vector<std::uint8_t>> encode(OutputFormat format, image::DecodedImage&& img, std::uint8_t level) {
  // For the other formats nothing is moved out of img, and the caller's raster stays intact.
  if (format == OutputFormat::Avif) return avif::compress(std::move(img), lossy_quality(level));
  return encode(format, std::as_const(img), level);
}

}  // namespace compression
