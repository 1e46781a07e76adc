#pragma once
// AVIF: the encoder (AV1 still image through libaom's all-intra mode, in a container of
// our own). AVIF sources are decoded with the other decoders (image/decoders).
//
// compress(img, q): the image as 8-bit RGBA, YCbCr with BT.601 matrix, full range,
// 4:4:4, 10 bits; colour quantiser from q (quality_to_quantizer), alpha quantiser 121,
// both carried onto libaom's scale by encoder_quantizer; speed kSpeed, alpha kAlphaSpeed;
// an alpha item only when some pixel is not opaque; colour and alpha are encoded at the
// same time, each with tiles and row threads over the processors. Screenshots and flat drawings (over every fourth
// row, 7 pixels in 10 equal to their left neighbour and at most 16384 colours) have their
// colour coded with libaom's screen-content tools, intra block copy left off. Checks, in order:
//   "Quality must be between 0 and 100, got {q}"
//   "Image dimensions cannot be zero"
//   "Image dimensions exceed AVIF limit ({w}x{h}), max is 65535"
//   "Image dimension too large ({w}x{h}). Maximum dimension is 50000 pixels. ..."
//   "Image too large ({w}x{h} = {P} pixels). Maximum is 500000000 pixels. This image would use ~{P/250000}MB of RAM."
// then "Failed to encode AVIF: {error}" (also for q below 1, where the quality scale ends).
#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "image/decoded_image.hpp"

namespace compression::avif {

[[nodiscard]] Result<std::vector<std::uint8_t>> compress(const image::DecodedImage& img, float q);
// The same, with img's raster released as soon as the encoder's planes exist.
[[nodiscard]] Result<std::vector<std::uint8_t>> compress(image::DecodedImage&& img, float q);

// q (1 to 100) to the AV1 quantiser (0 best to 255), all in single precision.
int quality_to_quantizer(float q);

inline constexpr int kAlphaQuantizer = 121;  // what quality 80 gives

// Our quantiser (0 to 255) onto libaom's (0 best to 63), so that each level's files keep
// the sizes they had with the AV1 encoder this system was first built with.
int encoder_quantizer(int quantizer);

// libaom's speed tiers (0 slowest to 9 fastest in all-intra mode), measured at equal size
// against the first encoder over the corpus. Colour at 5: photos, art and screenshots (with
// their screen-content tools) at least as good, a sixth less CPU and a fifth less memory
// than 4 on a 24-megapixel photo; 6 loses up to 0.5 dB on screenshots and 0.3 on photos.
// Alpha at 4: at 5 a drawing's near-lossless alpha loses 0.3 dB, and the plane is cheap.
inline constexpr int kSpeed = 5;
inline constexpr int kAlphaSpeed = 4;

// Sequential runs the colour and alpha planes one after the other (for measuring).
enum class PlaneSchedule { Parallel, Sequential };

// What the AV1 encoder is told, on its own scales.
struct EncoderSettings {
  int color_quantizer = 0;  // 0 to 63
  int alpha_quantizer = 0;  // 0 to 63
  int speed = kSpeed;       // 0 to 9, colour
  int alpha_speed = kAlphaSpeed;
  PlaneSchedule schedule = PlaneSchedule::Parallel;
};
EncoderSettings settings_for(float q);

// The encode behind compress() on RGBA samples (4 x width x height bytes), after its
// checks; the second form takes the encoder's settings as given (for measuring).
[[nodiscard]] Result<std::vector<std::uint8_t>> encode_rgba8(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                             std::uint32_t height, float q,
                                                             PlaneSchedule schedule = PlaneSchedule::Parallel);
[[nodiscard]] Result<std::vector<std::uint8_t>> encode_rgba8(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                             std::uint32_t height, const EncoderSettings& settings);

}  // namespace compression::avif
