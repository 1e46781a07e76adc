#pragma once
// The picture shown while a result is dragged out: the image scaled to fit 128 x 128 with
// its aspect ratio kept (smaller images are scaled up), written in the format that the
// icon path's extension names (png, jpg/jpeg, webp, avif; any letter case).
#include <cstdint>
#include <span>
#include <string>

#include "common/result.hpp"

namespace commands {

// Makes the icon of data (pipeline::make_icon, by the icon path's extension) and writes it.
// Any failure is an error text; the caller falls back to the data file as drag picture.
[[nodiscard]] Status write_drag_icon(std::span<const std::uint8_t> data, const std::string& icon_path);

}  // namespace commands
