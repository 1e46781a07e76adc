#pragma once
// Metadata kept by choice: the EXIF, XMP and IPTC blocks of a source, read from its container,
// rewritten for the output and written into the output's bytes after encoding, so the
// encoders stay as they are. Nothing here fails a file: a block that cannot be read or
// rewritten is dropped, with the line "Note: {EXIF|XMP|IPTC} ignored: {reason}" on standard
// error while informational lines are on (-v on the command line).
//
// Limits: a block larger than kMaxBlock is dropped; TIFF structures are walked with every
// offset checked, at most kMaxEntries entries an IFD and no IFD visited twice.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "compression/output_format.hpp"
#include "image/format.hpp"

namespace metadata {

inline constexpr std::size_t kMaxBlock = 16u << 20;
inline constexpr std::uint32_t kMaxEntries = 1000;

struct Metadata {
  std::vector<std::uint8_t> exif;  // a TIFF structure from its byte-order mark on ("II*\0", "MM\0*")
  std::string xmp;                 // one XMP packet
  std::vector<std::uint8_t> iptc;  // IPTC-IIM datasets (0x1C ...)
  bool empty() const { return exif.empty() && xmp.empty() && iptc.empty(); }
};

// What the output is: its pixel dimensions, and whether location may stay.
struct Rewrite {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool keep_location = false;
};

// The blocks of a source file by its detected format: JPEG (APP1 Exif and XMP, APP13 IPTC),
// PNG (eXIf, iTXt XML:com.adobe.xmp, "Raw profile type" text chunks), WebP (EXIF, XMP ),
// TIFF (its first IFD's descriptive tags, EXIF and GPS IFDs, XMP and IPTC tags), AVIF and
// HEIF (Exif and application/rdf+xml items). Other formats carry nothing we keep.
Metadata read(image::SourceFormat format, std::span<const std::uint8_t> file);

// The blocks made fit for the output (exif.hpp, xmp.hpp); a block that fails is dropped.
// had_location tells whether location fields were removed.
Metadata rewrite(Metadata blocks, const Rewrite& how, bool* had_location = nullptr);

// The encoded file with the blocks written in: JPEG APP1/APP13 after SOI and JFIF; PNG eXIf
// and iTXt before the first IDAT (IPTC has no PNG home and is left out); WebP EXIF and XMP
// chunks with VP8X flags (a simple file becomes extended, its canvas from the bitstream);
// AVIF Exif and XMP items describing the primary item. Empty blocks give the bytes as they
// are; so does an encoded file of a shape we did not write.
std::vector<std::uint8_t> embed(compression::OutputFormat format, std::vector<std::uint8_t> encoded,
                                const Metadata& blocks);

// The informational note for a dropped block.
void note_dropped(const char* block, const std::string& reason);

}  // namespace metadata
