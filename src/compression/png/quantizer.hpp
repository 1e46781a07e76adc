#pragma once
// The palette quantiser (libimagequant): speed 1, at most 256 colours, a quality range
// and a dithering level. Errors are "{step}: {name}" with the quantiser's error name
// (QualityTooLow, ValueOutOfRange, OutOfMemory, Aborted, InternalError, BufferTooSmall,
// InvalidPointer, Unsupported).
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "compression/png/levels.hpp"

namespace compression::png {

struct IndexedImage {
  std::vector<std::array<std::uint8_t, 4>> palette;  // RGBA, at most 256 entries
  std::vector<std::uint8_t> indices;                 // one per pixel, row-major
};

// rgba holds width x height pixels of four bytes each.
[[nodiscard]] Result<IndexedImage> quantize(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                            std::uint32_t height, const PaletteSettings& settings);

// OpenMP threads for one quantisation, given the cores, the quantisations running in this
// process (this one included) and the system's one-minute load average. OpenMP threads
// spin while they wait, so a team larger than the free cores runs several times slower
// than one thread (measured 2.5x with two threads on two busy cores): the team is the free
// cores, shared out between this process's quantisations, and at least one.
int quantizer_threads(int cores, int running, double load);

}  // namespace compression::png
