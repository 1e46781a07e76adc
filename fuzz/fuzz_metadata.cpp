// The metadata reader, rewriter and writer. The first byte picks what the rest is: a source
// file of one of the formats that carry metadata, a bare EXIF block, a bare XMP packet, or an
// encoded output to write blocks into. A block that rewrites once must rewrite again, and a
// second pass without location must find none left.
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/diagnostics.hpp"
#include "metadata/exif.hpp"
#include "metadata/metadata.hpp"
#include "metadata/xmp.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr image::SourceFormat kSources[] = {image::SourceFormat::Jpeg, image::SourceFormat::Png,
                                            image::SourceFormat::WebP, image::SourceFormat::Tiff,
                                            image::SourceFormat::Avif, image::SourceFormat::Heif};
constexpr compression::OutputFormat kOutputs[] = {compression::OutputFormat::Jpeg, compression::OutputFormat::Png,
                                                  compression::OutputFormat::WebP, compression::OutputFormat::Avif};

void check_rewrite(const metadata::Metadata& blocks, bool keep_location) {
  const metadata::Rewrite how{640, 480, keep_location};
  const auto once = metadata::rewrite(blocks, how);
  if (!once.exif.empty()) {
    bool location = false;
    auto again = metadata::exif::rewrite(once.exif, how, &location);
    if (!again || (!keep_location && location)) std::abort();
  }
  if (!once.xmp.empty()) {
    bool location = false;
    auto again = metadata::xmp::rewrite(once.xmp, how, &location);
    if (!again || (!keep_location && location)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  diagnostics::set_informational(false);  // the notes of dropped blocks would flood the log
  const std::uint8_t mode = data[0] % 12;
  const std::span<const std::uint8_t> rest{data + 1, size - 1};
  metadata::Metadata blocks;
  if (mode < 6) {
    blocks = metadata::read(kSources[mode], rest);
  } else if (mode == 6) {
    blocks.exif.assign(rest.begin(), rest.end());
    (void)metadata::exif::from_tiff_file(rest);
  } else if (mode == 7) {
    blocks.xmp.assign(rest.begin(), rest.end());
  } else {
    // Hostile bytes in place of an encoder's output: the writer must stay in bounds.
    metadata::Metadata small;
    small.exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    small.xmp = "<x/>";
    small.iptc = {0x1C, 2, 120, 0, 1, 'a'};
    (void)metadata::embed(kOutputs[mode - 8], Bytes(rest.begin(), rest.end()), small);
    return 0;
  }
  check_rewrite(blocks, false);
  check_rewrite(blocks, true);
  const auto kept = metadata::rewrite(blocks, {640, 480, false});
  for (const auto out : kOutputs) (void)metadata::embed(out, Bytes{0xFF, 0xD8, 0xFF, 0xD9}, kept);
  return 0;
}
