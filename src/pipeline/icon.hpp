#pragma once
// Drag icons: an image fitted to 128 x 128 (image::thumbnail) and encoded in the format an
// extension names (png, jpg/jpeg, webp, avif; any letter case), so the commands reach the
// encoders only through here.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace pipeline {

inline constexpr std::uint32_t kIconBox = 128;

// The icon's bytes, or an error text (not an image, no encoder for the extension, ...).
[[nodiscard]] Result<std::vector<std::uint8_t>> make_icon(std::span<const std::uint8_t> data,
                                                          std::string_view extension);

}  // namespace pipeline
