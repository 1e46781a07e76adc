#pragma once
// Source format detection from the file's leading bytes only.
#include <cstdint>
#include <span>
#include <string_view>

#include "common/result.hpp"

namespace image {

enum class SourceFormat : std::uint8_t {
  Png, Jpeg, Gif, WebP, Tiff, Dds, Bmp, Ico, Hdr, Avif, OpenExr, Qoi, Pnm, Farbfeld, Heif,
};

std::string_view format_name(SourceFormat f);

inline constexpr std::string_view kUndetectable = "The image format could not be determined";

// First matching signature decides. A file type box ("ftyp") that no signature takes is read
// by its brands: an HEVC HEIF brand (heic, heix, hevc, hevx, heim, heis, hevm, hevs) anywhere
// makes it Heif; else an avif or avis brand makes it Avif; else a generic HEIF major brand
// (mif1, msf1) makes it Heif, for libheif to judge. Other ISO media files (MP4, CR3) are refused.
// The compatible brands are read as far as the bytes given reach. No match gives kUndetectable.
[[nodiscard]] Result<SourceFormat> detect_format(std::span<const std::uint8_t> bytes);

}  // namespace image
