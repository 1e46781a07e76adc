#pragma once
// EXIF blocks: TIFF structures (byte-order mark, first IFD, EXIF, GPS and interoperability
// IFDs, a thumbnail IFD after the first).
//
// rewrite() edits the block where it lies, so values that point into the block from inside
// (maker notes) stay valid: Orientation becomes 1; ImageWidth/ImageLength in the first IFD and
// PixelXDimension/PixelYDimension in the EXIF IFD become the output's; the thumbnail IFD is
// unlinked and its bytes (with the thumbnail) zeroed; without keep_location the GPS pointer is
// removed from the first IFD and the GPS IFD and its values zeroed. Zeroed bytes at the end are
// cut off. Errors (the block is then dropped): "not a TIFF structure", "damaged {IFD name} IFD".
//
// from_tiff_file() builds a block from a TIFF file's first IFD: its descriptive tags (camera,
// dates, author, orientation, resolution) and copies of its EXIF and GPS IFDs, in the file's
// byte order; the XMP (tag 700) and IPTC (tag 33723) found there come back beside it.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "metadata/metadata.hpp"

namespace metadata::exif {

[[nodiscard]] Result<std::vector<std::uint8_t>> rewrite(std::span<const std::uint8_t> block, const Rewrite& how,
                                                        bool* had_location = nullptr);

struct TiffBlocks {
  std::vector<std::uint8_t> exif;  // empty when the file has nothing to keep
  std::string xmp;
  std::vector<std::uint8_t> iptc;
};
[[nodiscard]] Result<TiffBlocks> from_tiff_file(std::span<const std::uint8_t> file);

}  // namespace metadata::exif
