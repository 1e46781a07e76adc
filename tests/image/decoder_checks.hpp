#pragma once
// Helpers shared by the decoder tests: loading test files and comparing rasters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "image/decoded_image.hpp"
#include "image/decoders/decoders.hpp"
#include "support/fixtures.hpp"

namespace decoder_checks {

inline std::filesystem::path data(const std::string& rel) { return std::filesystem::path(PIXMINT_TEST_DATA) / rel; }

// Detects the format and decodes, as the pipeline does.
inline Result<image::DecodedImage> decode_any(const fixtures::Bytes& bytes) {
  auto format = image::detect_format(bytes);
  if (!format) return fail(format.error());
  return image::decoders::decode(*format, bytes);
}

// Largest difference between two rasters of the same size, on the 16-bit RGBA scale.
inline int max_difference(const image::DecodedImage& a, const image::DecodedImage& b) {
  const auto x = image::to_rgba16(a), y = image::to_rgba16(b);
  int worst = 0;
  for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) worst = std::max(worst, std::abs(x[i] - y[i]));
  return worst;
}

inline float sample_f32(const image::DecodedImage& img, std::size_t index) {
  float f;
  std::memcpy(&f, img.data.data() + index * 4, 4);
  return f;
}

inline std::uint16_t sample_u16(const image::DecodedImage& img, std::size_t index) {
  std::uint16_t v;
  std::memcpy(&v, img.data.data() + index * 2, 2);
  return v;
}

}  // namespace decoder_checks
