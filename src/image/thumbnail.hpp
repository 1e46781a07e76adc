#pragma once
// Small pictures of images: a source decoded by our own decoders (any recognised format,
// turned upright) and scaled to fit a square box with its aspect ratio kept; smaller
// images are scaled up by the same rule.
#include <cstdint>
#include <span>

#include "common/result.hpp"
#include "image/decoded_image.hpp"

namespace image {

struct IconSize {
  std::uint32_t width;
  std::uint32_t height;
};

// ratio = min(box / w, box / h); each side rounded to nearest, at least 1.
IconSize fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t box);

// The image in `data` (format recognised from its content) as Rgba8 fitted to the box.
// Errors are the detection's or the decoder's texts.
[[nodiscard]] Result<DecodedImage> thumbnail(std::span<const std::uint8_t> data, std::uint32_t box);

// The picture on a card: the image in `data` as Rgba8 with its short side `edge` pixels long
// (never enlarged), for a card that crops it to fill. A large JPEG is decoded at a reduced
// scale, so a photo costs a fraction of its full raster.
[[nodiscard]] Result<DecodedImage> card_picture(std::span<const std::uint8_t> data, std::uint32_t edge);

}  // namespace image
