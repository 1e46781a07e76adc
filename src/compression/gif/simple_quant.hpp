#pragma once
// Animated GIF re-quantisation: every frame of the source is kept (rectangle, delay,
// disposal) and redrawn with one new global palette, taken by the quantiser from the middle
// frame and applied to every frame with dithering. When the middle frame cannot stand for
// the animation (no opaque pixel, or fewer than an eighth of the colours the palette could
// hold for all frames together) the palette comes from the colours of every frame instead.
// The output loops forever, has no local palettes and no interlacing. Frames are not all
// held: the file is read once to survey them, keeping only the leading 16 M pixels, and the
// rest is read again, a few frames at a time, to remap them; memory follows the screen's
// size and not the number of frames.
//
// quality: capped at 100 (Q). Q >= 85 allows 256 colours, 70..84 allows 128, below 70
// allows 64; one of them is given up to the transparent index when any source pixel is
// transparent. Quality range (Q < 70 ? 0 : Q - 20, Q); dithering 1.0, or 0.5 below 70.
// Pixels with alpha below 128 take the transparent index, and no other pixel does.
//
// Limits, in order: screen 1..8192 each way; at most 1,000 frames and at most 2,048 MiB of
// frames counted at full-screen size, both checked after each decoded frame; 50,000,000
// bytes of RGBA for one frame.
//
// Error texts: "Failed to open GIF file: ", "Failed to decode GIF: ", "GIF dimensions cannot
// be zero", "GIF dimensions too large: ...", "Failed to read frame: " (also when the file changes between its readings), "GIF has too many
// frames: ...", "GIF memory usage too high: ...", "Failed to set quality: ", "Failed to create
// palette image: ", "Failed to quantize: ", "Failed to set dithering: ", "Failed to create
// encoder: ", "Failed to set repeat: ", "Failed to create frame image: ", "Failed to remap
// frame: ", "Failed to write frame: ".
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace compression::gif::simple_quant {

// long_edge > 0: the screen's longer side becomes long_edge where it is longer (never
// enlarged), every frame scaled with it (compression/gif/scale.hpp); delays are kept.
[[nodiscard]] Result<std::vector<std::uint8_t>> compress(const std::string& path, std::uint8_t quality,
                                                         std::uint32_t long_edge = 0);

}  // namespace compression::gif::simple_quant
