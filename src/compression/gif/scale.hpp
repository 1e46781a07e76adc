#pragma once
// An animated GIF made smaller frame by frame: every frame's rectangle is mapped onto the
// smaller screen by the same rule (each edge scaled and rounded, so rectangles that met
// still meet), its pixels resampled as image::resize does, and each resampled pixel given
// back the nearest of the colours that frame itself used (alpha below 128: its transparent
// index). The frame keeps its colour table, delay and disposal, so the rest of the
// re-encoding sees a smaller animation of the same kind.
#include <cstdint>

#include "common/result.hpp"
#include "image/decoders/gif_reader.hpp"

namespace compression::gif {

struct ScreenScale {
  std::uint32_t from_width, from_height;  // the source's screen
  std::uint32_t to_width, to_height;      // the output's screen
  bool identity() const { return from_width == to_width && from_height == to_height; }
};

// Errors: image::resize's texts.
[[nodiscard]] Status scale_frame(image::gif::IndexedFrame& rec, const ScreenScale& scale);

}  // namespace compression::gif
