#pragma once
// Drag icons, card pictures and the comparison's source picture, made synchronously: the
// executor (pipeline/schedule.hpp) runs them, admitted by memory; nothing else calls them
// but tests. Icons: an image fitted to 128 x 128 (image::thumbnail) and encoded in the format
// an extension names (png, jpg/jpeg, webp, avif; any letter case).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace pipeline {

inline constexpr std::uint32_t kIconBox = 128;

// The icon's bytes, or an error text (not an image, no encoder for the extension, ...).
[[nodiscard]] Result<std::vector<std::uint8_t>> make_icon(std::span<const std::uint8_t> data,
                                                          std::string_view extension);

// The icon of data (by icon_path's extension) written whole to icon_path: a failed write
// leaves no half icon to be picked up by a drag. The system's text when the write fails.
[[nodiscard]] Status write_icon(std::span<const std::uint8_t> data, const std::string& icon_path);

// A card's picture: the image with its short side `edge` pixels long (image::card_picture),
// as a WebP at quality 80, which keeps alpha. Errors as for make_icon.
[[nodiscard]] Result<std::vector<std::uint8_t>> make_card_picture(std::span<const std::uint8_t> data,
                                                                  std::uint32_t edge);

// What the comparison shows as the source: nothing when the web view, given the file's own
// bytes, shows the colours our decoders give (image::web_view_shows_as_decoded); else our
// decode (converted to sRGB, upright) as a plain lossless PNG, so both sides of the comparison
// are colour-managed alike. Errors are the detection's, the decoder's or the PNG writer's texts.
[[nodiscard]] Result<std::optional<std::vector<std::uint8_t>>> make_source_picture(std::span<const std::uint8_t> data);

}  // namespace pipeline
