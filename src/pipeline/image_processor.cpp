#include "pipeline/image_processor.hpp"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/file_io.hpp"
#include "common/text.hpp"
#include "compression/gif/simple_quant.hpp"
#include "compression/output_format.hpp"
#include "image/decoders/decoders.hpp"
#include "image/format.hpp"
#include "image/probe.hpp"
#include "image/resize.hpp"
#include "metadata/metadata.hpp"

namespace pipeline {

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string decode_prefix(image::SourceFormat f) {
  switch (f) {
    case image::SourceFormat::Gif: return "Failed to decode GIF image (first frame): ";
    case image::SourceFormat::Avif: return "Failed to decode AVIF image: ";
    default: return "Failed to decode image: ";
  }
}

std::string format_label(const std::string& word) {
  if (const auto* f = compression::find_written_format(word)) return std::string(f->label);
  std::string label = word;
  for (char& c : label) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return label;
}

}  // namespace

compression::OutputFormat default_format(image::SourceFormat source) { return compression::default_output(source); }

bool same_format(image::SourceFormat source, const std::string& word) {
  const auto* f = compression::find_written_format(word);
  return f && f->source == source;
}

CompressionResult build_result(std::uint64_t source_size, Bytes source, Bytes encoded, std::string format_word,
                               bool keep_smaller) {
  CompressionResult r;
  r.original_size = source_size;
  r.output_format = std::move(format_word);
  const std::uint64_t e = encoded.size();
  if (!keep_smaller && e >= source_size) {
    // A conversion is asked for its format: the larger file is the answer, and says so.
    r.compressed_size = e;
    r.savings_bytes = -static_cast<std::int64_t>(e - source_size);
    r.savings_percent = source_size == 0 ? 0.0
                                         : -(static_cast<double>(e - source_size) / static_cast<double>(source_size) * 100.0);
    r.message = e == source_size ? "Converted to " + format_label(r.output_format) + " at the same size"
                                 : "Converted to " + format_label(r.output_format) + "; file size increased by " +
                                       std::to_string(e - source_size) + " bytes (" +
                                       text::whole_half_away(-r.savings_percent) + "%)";
    r.compressed_bytes = std::move(encoded);
    return r;
  }
  if (e < source_size) {
    r.compressed_size = e;
    r.savings_bytes = static_cast<std::int64_t>(source_size - e);
    r.savings_percent = static_cast<double>(source_size - e) / static_cast<double>(source_size) * 100.0;
    r.message = "Compressed successfully! Saved " + std::to_string(r.savings_bytes) + " bytes (" +
                text::one_decimal_half_even(r.savings_percent) + "%)";
    r.compressed_bytes = std::move(encoded);
    return r;
  }
  r.compressed_size = source_size;
  r.savings_bytes = 0;
  r.savings_percent = 0.0;
  if (e == source_size) {
    r.message = "Image was already optimally compressed";
  } else {
    const double pct = static_cast<double>(e - source_size) / static_cast<double>(source_size) * 100.0;
    r.message = "Compression would increase file size by " + std::to_string(e - source_size) + " bytes (" +
                text::whole_half_away(pct) + "%). Keeping original.";
  }
  r.compressed_bytes = std::move(source);
  r.kept_source = true;
  return r;
}

CompressionResult build_reencoded_result(std::uint64_t source_size, Bytes encoded, std::string format_word) {
  const std::uint64_t e = encoded.size();
  if (e < source_size) return build_result(source_size, {}, std::move(encoded), std::move(format_word), false);
  CompressionResult r;
  r.original_size = source_size;
  r.output_format = std::move(format_word);
  r.compressed_size = e;
  r.savings_bytes = 0;
  r.savings_percent = 0.0;
  const double pct = source_size ? static_cast<double>(e - source_size) / static_cast<double>(source_size) * 100.0 : 0.0;
 r.message = "Converted to " + format_label(r.output_format) + "; the file grew by " + std::to_string(e - source_size) + " bytes (" + text::whole_half_away(pct) + "%)";
  r.compressed_bytes = std::move(encoded);
  return r;
}

Result<CompressionResult> process(const std::string& path, std::uint8_t level, const std::optional<std::string>& format,
                                  const OutputOptions& options) {
  // A NUL would cut the path short in the C library and name another file.
  struct stat st{};
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0) return fail("File not found: " + path);
  if (::stat(path.c_str(), &st) != 0) return fail("Failed to get file metadata: " + text::os_error(errno));
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (size > kMaxFileSize) {
    return fail("File is too large (" + std::to_string(size / 1'048'576) + " MB). Maximum supported size is 100 MB.");
  }
  auto bytes = file_io::read_file(path, kMaxFileSize);
  if (!bytes) return fail("Failed to read image: " + bytes.error());
  auto detected = image::detect_format(*bytes);
  if (!detected) return fail("Failed to detect image format: " + detected.error());

  // An animated GIF is re-encoded frame by frame; the re-encoder reads the file itself.
  if (*detected == image::SourceFormat::Gif && !format) {
    auto gif = compression::gif::simple_quant::compress(path, level <= 50 ? 85 : 60, options.long_edge.value_or(0));
    if (!gif) return fail(gif.error());
    // A smaller screen is what was asked for, even when the file is larger.
    bool resized = false;
    std::optional<CompressionResult::Dimensions> dimensions;
    if (options.long_edge) {
      const auto info = image::probe(image::SourceFormat::Gif, *bytes);
      resized = !info || std::max(info->width, info->height) > *options.long_edge;
      // The screen's size, before and as written.
      const auto out = image::probe(image::SourceFormat::Gif, *gif);
      if (info && out) dimensions = CompressionResult::Dimensions{info->width, info->height, out->width, out->height};
    }
    auto result = build_result(size, std::move(*bytes), std::move(*gif), "gif", !resized);
    result.dimensions = dimensions;
    return result;
  }

  // Kept metadata is read from the source's bytes; a GIF keeps nothing, so it never gets here.
  metadata::Metadata blocks;
  if (options.metadata != MetadataPolicy::RemoveAll) blocks = metadata::read(*detected, *bytes);

  // A JPEG headed for a smaller size is decoded at a reduced scale where libjpeg can.
  const bool reduce = *detected == image::SourceFormat::Jpeg && options.long_edge;
  image::decoders::FullSize full{};
  auto decoded = reduce ? image::decoders::decode_jpeg_for_long_edge(*bytes, *options.long_edge, full)
                        : image::decoders::decode(*detected, *bytes);
  if (!decoded) return fail(decode_prefix(*detected) + decoded.error());
  if (!reduce) full = {decoded->width, decoded->height};
  bool resized = false;
  if (options.long_edge) {
    // The output's size is the whole image's, whatever scale it was decoded at.
    const image::Size size = image::fit_long_edge(full.width, full.height, *options.long_edge);
    if (size != image::Size{decoded->width, decoded->height}) {
      auto smaller = image::resize(*decoded, size.width, size.height);
      if (!smaller) return fail(decode_prefix(*detected) + smaller.error());
      decoded = std::move(smaller);
      resized = true;
    }
  }

  const std::string word = format ? *format : std::string(compression::format_word(default_format(*detected)));
  const auto output = compression::parse_format_word(word);
  if (!output) return fail("Unsupported target format: " + word + ". Supported formats: webp, jpg, png, avif");

  // The raster is dropped as soon as the encoder returns (AVIF: once its planes exist).
  const std::uint32_t width = decoded->width, height = decoded->height;
  auto encoded = compression::encode(*output, std::move(*decoded), level);
  decoded = fail("");
  if (!encoded) return fail(encoded.error());
  bool location_removed = false;
  if (!blocks.empty()) {
    blocks = metadata::rewrite(std::move(blocks), {width, height, options.metadata == MetadataPolicy::KeepAll},
                               &location_removed);
    *encoded = metadata::embed(*output, std::move(*encoded), blocks);
  }

  // Both sizes upright, as the picture is shown.
  std::optional<CompressionResult::Dimensions> dimensions;
  if (options.long_edge) dimensions = CompressionResult::Dimensions{full.width, full.height, width, height};
  // HEIF bytes are no result: nothing downstream can show them under the output's name.
  if (*detected == image::SourceFormat::Heif) {
    auto result = build_reencoded_result(size, std::move(*encoded), word);
    result.dimensions = dimensions;
    return result;
  }
  // A source whose location was to go is never handed back with it, and a resized image is
  // what was asked for even when larger: the source is another size.
  const bool own_format = same_format(*detected, word) && !location_removed && !resized;
  auto result = build_result(size, std::move(*bytes), std::move(*encoded), word, own_format);
  result.dimensions = dimensions;
  return result;
}

}  // namespace pipeline
