#pragma once
// The device-independent bitmap reader shared by BMP files and the BMP images inside ICO
// files (defined in bmp.cpp).
#include <optional>

#include "image/decoders/decoders.hpp"

namespace image::decoders::dib {

// `dib` starts at the bitmap's info header. For a BMP file, `pixel_offset` is where the
// pixels start, counted from the start of `dib`; an icon image has its pixels right after
// the header and palette, twice the height declared for colour and AND mask, and always
// gives Rgba8.
[[nodiscard]] Result<DecodedImage> decode(Bytes dib, std::optional<std::uint64_t> pixel_offset, bool icon);

}  // namespace image::decoders::dib
