#pragma once
// HEIF/HEIC files made at test time with libheif's own HEVC encoder (x265 in Debian's libheif).
// Each quadrant has its own colour, so a test can tell how the picture was turned:
// top left red, top right green, bottom left blue, bottom right white; alpha, when asked for,
// is opaque on the left half and about a quarter on the right.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "support/fixtures.hpp"

namespace fixtures {

struct HeicOptions {
  std::uint32_t width = 64;
  std::uint32_t height = 48;
  bool alpha = false;
  int bit_depth = 8;    // 8 or 10
  int orientation = 1;  // EXIF numbering; written as the container's irot/imir
  int exif_orientation = 0;  // when set, an Exif block whose Orientation tag says this
  int quality = 90;
  int primaries = 0;  // when set, nclx colour primaries (H.273: 1 BT.709, 12 Display P3), sRGB transfer
  std::optional<std::array<std::uint8_t, 3>> flat;  // one colour over the whole picture (8-bit)
};

// Whether this libheif can write HEVC; tests that need fixtures skip without it.
bool can_make_heic();

// The encoded file, or the encoder's error text.
Result<Bytes> heic(const HeicOptions& options);

}  // namespace fixtures
