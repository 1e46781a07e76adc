#pragma once
// XMP packets, edited as text so that everything we do not touch stays byte for byte: the
// packet is tokenised into tags (comments, CDATA, processing instructions and quoted values
// skipped whole), prefixes are resolved from the xmlns declarations, and properties are
// changed in both the attribute form (exif:PixelXDimension="4000") and the element form.
//
// rewrite(): tiff:Orientation becomes 1; exif:PixelXDimension/PixelYDimension and
// tiff:ImageWidth/ImageLength become the output's; xmp:Thumbnails goes; without keep_location
// every exif:GPS* property goes; the padding before the packet's trailer goes. Errors (the
// packet is then dropped): "not XML" (an unclosed tag, comment or value), "unbalanced element
// {name}".
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "metadata/metadata.hpp"

namespace metadata::xmp {

[[nodiscard]] Result<std::string> rewrite(std::string_view packet, const Rewrite& how, bool* had_location = nullptr);

}  // namespace metadata::xmp
