/*
 * Hands each non-empty block to its own rewriter and turns a failure into an emptied block plus a
 * note, so a caller has no error to handle.
 */
#include "metadata/metadata.hpp"

#include <cstdio>

#include "common/diagnostics.hpp"
#include "metadata/exif.hpp"
#include "metadata/xmp.hpp"

namespace metadata {

void note_dropped(const char* block, const std::string& reason) {
  if (diagnostics::informational()) std::fprintf(stderr, "Note: %s ignored: %s\n", block, reason.c_str());
}

Metadata rewrite(Metadata blocks, const Rewrite& how, bool* had_location) {
  // Both start false because xmp::rewrite writes its flag only on success; a packet that fails
  // there reports no location.
  bool exif_location = false, xmp_location = false;
  if (!blocks.exif.empty()) {
    auto exif = exif::rewrite(blocks.exif, how, &exif_location);
    if (exif) blocks.exif = std::move(*exif);
    else {
      note_dropped("EXIF", exif.error());
      blocks.exif.clear();
    }
  }
  if (!blocks.xmp.empty()) {
    auto xmp = xmp::rewrite(blocks.xmp, how, &xmp_location);
    if (xmp) blocks.xmp = std::move(*xmp);
    else {
      note_dropped("XMP", xmp.error());
      blocks.xmp.clear();
    }
  }
  // IPTC-IIM is a run of datasets, each opened by 0x1C.
  if (!blocks.iptc.empty() && blocks.iptc[0] != 0x1C) {
    // Only the first byte is tested; datasets that pass go through unchanged.
    note_dropped("IPTC", "not IPTC datasets");
    blocks.iptc.clear();
  }
  if (had_location) *had_location = exif_location || xmp_location;
  return blocks;
}

}  // namespace metadata
