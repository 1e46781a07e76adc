#pragma once
// Resizing a decoded raster for an output with a long edge. Samples are resampled in linear
// light with premultiplied alpha through a Lanczos filter of three lobes (zimg), so thin
// lines keep their weight and dark edges neither darken nor ring into transparent parts.
// 8- and 16-bit samples are taken as sRGB-encoded (grey too) and written back so; float
// samples are taken as linear. Alpha is resampled as coverage.
#include <cstdint>

#include "common/result.hpp"
#include "image/decoded_image.hpp"

namespace image {

struct Size {
  std::uint32_t width;
  std::uint32_t height;
  bool operator==(const Size&) const = default;
};

// The size whose longer side is long_edge, the other side keeping the aspect ratio (rounded
// to nearest, at least 1); the size itself when its longer side is not longer than that
// (never enlarged). A square's both sides become long_edge.
Size fit_long_edge(std::uint32_t width, std::uint32_t height, std::uint32_t long_edge);

// The image resampled to width x height in the same layout. The output raster is checked
// against the allocation limit first. Errors: that check's text, "empty image", or
// "resize failed: {zimg's text}".
[[nodiscard]] Result<DecodedImage> resize(const DecodedImage& img, std::uint32_t width, std::uint32_t height);

}  // namespace image
