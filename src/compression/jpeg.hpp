#pragma once
// JPEG encoder on mozjpeg with its default (maximum-compression) profile: progressive,
// optimised scans and Huffman tables, trellis quantisation. Adds no markers of its own.
//
// compress(img, q): q must be within 1 to 100 ("Quality must be between 1 and 100, got {q}");
// it is truncated to the integer quality. Gray8/Gray16 become a one-component greyscale
// JPEG, every other layout three-component RGB, with alpha composited over white.
//
// compress_image_data(samples, width, height, space, components, q): rows of
// components * width bytes, no padding. Checks, in order:
//   "Image dimensions cannot be zero"
//   "Image dimensions exceed JPEG limit ({w}x{h}), max is 65535"
//   "Image dimension too large ({w}x{h}). Maximum dimension is 50000 pixels. ..."
//   "Image too large ({w}x{h} = {P} pixels). Maximum is 500000000 pixels. This image would use ~{P*3/1e6}MB of RAM."
// then library failures: "Failed to start JPEG compression: {error}",
// "Failed to write scanline {row}: {error}". Any other fatal library error throws
// std::runtime_error (the encode is abandoned, nothing is returned).
#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "image/decoded_image.hpp"

namespace compression::jpeg {

enum class ColorSpace { Grayscale, Rgb };

[[nodiscard]] Result<std::vector<std::uint8_t>> compress(const image::DecodedImage& img, float q);

[[nodiscard]] Result<std::vector<std::uint8_t>> compress_image_data(std::span<const std::uint8_t> samples,
                                                                    std::uint32_t width, std::uint32_t height,
                                                                    ColorSpace space, int components, float q);

}  // namespace compression::jpeg
