#pragma once
// A camera's metadata written by hand: an EXIF block with camera, dates, orientation, pixel
// dimensions, a GPS IFD and a thumbnail IFD; an XMP packet with GPS properties in both the
// attribute and the element form; IPTC datasets (caption, city). Assembled here byte by byte,
// without the code under test, and placed into a JPEG or PNG as the formats define.
#include <cstdint>
#include <string>

#include "support/fixtures.hpp"

namespace fixtures::metadata {

inline constexpr const char* kMake = "Pixcam";
inline constexpr const char* kModel = "PX-1 Test";
inline constexpr const char* kDateTaken = "2020:01:02 03:04:05";
inline constexpr const char* kCreator = "Ada Example";
inline constexpr const char* kCity = "Lyon";

// little_endian picks "II" or "MM"; orientation goes into IFD0 and the XMP.
Bytes exif(bool little_endian, int orientation, std::uint32_t pixel_x, std::uint32_t pixel_y);
std::string xmp(int orientation, std::uint32_t pixel_x, std::uint32_t pixel_y);
Bytes iptc();

// A JPEG with APP1 Exif, APP1 XMP and APP13 IPTC after its JFIF segment.
Bytes jpeg_with_metadata(Bytes jpeg, const Bytes& exif, const std::string& xmp, const Bytes& iptc);
// A PNG with eXIf and an iTXt XML:com.adobe.xmp (zlib-compressed when compress_xmp) before IDAT.
Bytes png_with_metadata(Bytes png, const Bytes& exif, const std::string& xmp, bool compress_xmp);

}  // namespace fixtures::metadata
