#pragma once
// One decoder per source format. Each returns the file's first image as a DecodedImage
// in the layout that fits the source (16-bit stays 16-bit, float stays float, grey stays
// grey), or an error text without prefix; the pipeline adds the branch's prefix.
// Every decoder checks the allocation limit before it allocates the raster.
#include <cstdint>
#include <span>

#include "common/result.hpp"
#include "image/decoded_image.hpp"
#include "image/format.hpp"

namespace image::decoders {

using Bytes = std::span<const std::uint8_t>;

[[nodiscard]] Result<DecodedImage> decode_png(Bytes bytes);
[[nodiscard]] Result<DecodedImage> decode_jpeg(Bytes bytes);
// A JPEG decoded at the smallest of libjpeg's scales (1/8 to 1) that keeps its short side at
// least min_short_side pixels; for small pictures of large photos.
[[nodiscard]] Result<DecodedImage> decode_jpeg_reduced(Bytes bytes, std::uint32_t min_short_side);
// A JPEG for an output whose long side is long_edge: decoded at the smallest of libjpeg's
// scales (1/8, 1/4, 1/2) whose long side is still longer than long_edge, else in full; the
// precise filter takes it from there. full: the upright size of the whole image, from which
// the output's size is to be reckoned.
struct FullSize {
  std::uint32_t width;
  std::uint32_t height;
};
[[nodiscard]] Result<DecodedImage> decode_jpeg_for_long_edge(Bytes bytes, std::uint32_t long_edge, FullSize& full);
// That scale's denominator (1, 2, 4 or 8) for a long side.
std::uint32_t jpeg_scale_denominator(std::uint32_t long_side, std::uint32_t long_edge);
[[nodiscard]] Result<DecodedImage> decode_gif_first_frame(Bytes bytes);
[[nodiscard]] Result<DecodedImage> decode_webp(Bytes bytes);
[[nodiscard]] Result<DecodedImage> decode_tiff(Bytes bytes);
[[nodiscard]] Result<DecodedImage> decode_dds(Bytes bytes);
[[nodiscard]] Result<DecodedImage> decode_bmp(Bytes bytes);
[[nodiscard]] Result<DecodedImage> decode_ico(Bytes bytes);
[[nodiscard]] Result<DecodedImage> decode_hdr(Bytes bytes);
[[nodiscard]] Result<DecodedImage> decode_openexr(Bytes bytes);
[[nodiscard]] Result<DecodedImage> decode_qoi(Bytes bytes);
[[nodiscard]] Result<DecodedImage> decode_pnm(Bytes bytes);
[[nodiscard]] Result<DecodedImage> decode_farbfeld(Bytes bytes);
// HEIF/HEIC: the primary image, upright by the container's own rotation and mirroring.
[[nodiscard]] Result<DecodedImage> decode_heic(Bytes bytes);
// The one decoder whose errors carry a prefix of its own: "Failed to decode AVIF: {error}".
[[nodiscard]] Result<DecodedImage> decode_avif(Bytes bytes);

// Dispatches on the detected format.
[[nodiscard]] Result<DecodedImage> decode(SourceFormat format, Bytes bytes);

}  // namespace image::decoders
