#pragma once
// Whether the web view, shown a source file's own bytes in an <img>, gives the colours our
// decoders give. Measured with WebKitGTK 2.50 (Debian 12): it converts embedded ICC profiles of
// RGB and grey JPEGs and of PNGs to sRGB as we do (within 2 of 255), but ignores WebP ICCP
// chunks and AVIF colour signalling (Display P3 and BT.2020 shown as sRGB numbers), and draws
// CMYK JPEGs its own way. Other formats it cannot show at all.
#include <cstdint>
#include <span>

#include "image/format.hpp"

namespace image {

// False when the file must be shown through our own decode instead: a CMYK JPEG, a WebP with a
// non-sRGB ICCP profile, an AVIF whose profile or code points are not sRGB, any format beyond
// JPEG, PNG, GIF, WebP and AVIF. A file too damaged to tell counts as shown alike.
bool web_view_shows_as_decoded(SourceFormat format, std::span<const std::uint8_t> bytes);

}  // namespace image
