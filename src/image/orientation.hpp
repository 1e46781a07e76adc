#pragma once
// Turning a decoded raster upright. Sources say how their stored pixels should be shown with
// the EXIF/TIFF orientation value (1 as stored, 2 mirrored left-right, 3 turned 180°,
// 4 mirrored top-bottom, 5 transposed, 6 turned 90° clockwise, 7 transverse, 8 turned 90°
// anticlockwise); the encoders write no metadata, so the decoders apply it to the pixels.
#include <cstdint>
#include <span>

#include "common/result.hpp"
#include "image/decoded_image.hpp"

namespace image {

// Reorders the pixels for the orientation; any value but 2 to 8 leaves the image as it is.
// A turn needs a second raster while the first still exists, so twice the raster is counted
// against the allocation limit; mirrors work in place.
[[nodiscard]] Status apply_orientation(DecodedImage& img, int orientation);

// The orientation value (1 to 8) in an EXIF block, from its TIFF header on; an optional
// "Exif\0\0" in front is skipped. 1 when the block has none or cannot be read.
int exif_orientation(std::span<const std::uint8_t> exif);

// The orientation of an AVIF/HEIF image from its anticlockwise quarter turns (irot, 0 to 3)
// followed by its mirror (imir: -1 none, 0 top-bottom, 1 left-right).
int orientation_from_rotation_and_mirror(int quarter_turns_anticlockwise, int mirror_mode);

}  // namespace image
