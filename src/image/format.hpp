#pragma once
// Source format detection from the file's leading bytes only.
#include <cstdint>
#include <span>
#include <string_view>

#include "common/result.hpp"

namespace image {

enum class SourceFormat : std::uint8_t {
  Png, Jpeg, Gif, WebP, Tiff, Dds, Bmp, Ico, Hdr, Avif, OpenExr, Qoi, Pnm, Farbfeld,
};

std::string_view format_name(SourceFormat f);

inline constexpr std::string_view kUndetectable = "The image format could not be determined";

// First matching signature decides; no match gives kUndetectable.
[[nodiscard]] Result<SourceFormat> detect_format(std::span<const std::uint8_t> bytes);

}  // namespace image
