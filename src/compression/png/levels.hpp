#pragma once
// How the level (0 to 100) sets the PNG paths' effort and the palette quantiser.
#include <cstdint>

namespace compression::png {

// Optimiser preset: below 34 the fastest, 34 to 66 the middle one, 67 and above the strongest.
constexpr int optimizer_preset(std::uint8_t level) { return level < 34 ? 0 : level <= 66 ? 1 : 2; }

struct PaletteSettings {
  int min_quality;  // quantiser scale 0 to 100
  int target_quality;
  float dithering;  // 0 (none) to 1 (full error diffusion)
};

// Palette path settings for levels 51 to 100 (lower levels get the level-51 row).
constexpr PaletteSettings palette_settings(std::uint8_t level) {
  if (level <= 60) return {0, 85, 0.5f};
  if (level <= 70) return {0, 70, 0.5f};
  if (level <= 80) return {0, 50, 0.8f};
  if (level <= 85) return {0, 30, 0.8f};
  if (level <= 90) return {0, 30, 1.0f};
  return {0, 10, 1.0f};
}

}  // namespace compression::png
