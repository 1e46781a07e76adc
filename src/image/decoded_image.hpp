#pragma once
// The decoded raster handed from the pipeline to the encoders: rows top to bottom,
// channels interleaved, no row padding. Samples are stored as raw bytes in native
// byte order (16-bit and float layouts use 2 and 4 bytes per sample).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"

namespace image {

enum class PixelLayout : std::uint8_t {
  Gray8,
  GrayAlpha8,
  Rgb8,
  Rgba8,
  Gray16,
  GrayAlpha16,
  Rgb16,
  Rgba16,
  RgbF32,
  RgbaF32,
};

std::size_t channels(PixelLayout layout);
std::size_t bytes_per_sample(PixelLayout layout);
inline std::size_t bytes_per_pixel(PixelLayout layout) { return channels(layout) * bytes_per_sample(layout); }
bool has_alpha(PixelLayout layout);

// Every decode is capped at this many bytes for the raster and the decoder's working buffers.
inline constexpr std::uint64_t kAllocationLimit = 536'870'912;  // 512 MiB

// Checks width x height x bytes-per-pixel (plus any extra working bytes) against the
// allocation limit before a buffer exists. The error text names the size asked for.
[[nodiscard]] Status check_allocation(std::uint32_t width, std::uint32_t height, PixelLayout layout,
                                      std::uint64_t extra_bytes = 0);
[[nodiscard]] Status check_allocation_bytes(std::uint64_t bytes);

struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgba8;
  std::vector<std::uint8_t> data;

  // Allocates a zeroed raster after the allocation check.
  [[nodiscard]] static Result<DecodedImage> allocate(std::uint32_t width, std::uint32_t height,
                                                     PixelLayout layout);

  std::size_t row_bytes() const { return static_cast<std::size_t>(width) * bytes_per_pixel(layout); }
  std::size_t pixel_count() const { return static_cast<std::size_t>(width) * height; }
};

// The six conversions the encoders use. A form without alpha leaves alpha out; a form
// with alpha gives opaque alpha to sources without it. 16-bit to 8-bit rounds (v * 255 + 32767) / 65535;
// float samples are clamped to [0, 1] and scaled.
std::vector<std::uint8_t> to_gray8(const DecodedImage& img);
std::vector<std::uint8_t> to_gray_alpha8(const DecodedImage& img);
std::vector<std::uint8_t> to_rgb8(const DecodedImage& img);
std::vector<std::uint8_t> to_rgba8(const DecodedImage& img);
std::vector<std::uint16_t> to_rgb16(const DecodedImage& img);
std::vector<std::uint16_t> to_rgba16(const DecodedImage& img);

// For outputs without alpha: the image composited over white (as image editors flatten it),
// so transparent parts read as white paper, never as black or as the colours hidden under
// them. A layout without alpha converts as to_rgb8 does.
std::vector<std::uint8_t> over_white_rgb8(const DecodedImage& img);

}  // namespace image
