// The whole engine on one file: detection, decoding and every encoder. The first byte picks
// the output format and the level, so each encoder meets every layout the decoders produce.
#include <array>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "fuzz_support.hpp"
#include "image/probe.hpp"
#include "pipeline/image_processor.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const std::array<std::optional<std::string>, 5> kFormats{std::nullopt, "png", "jpeg", "webp", "avif"};
  static const std::array<std::uint8_t, 6> kLevels{0, 20, 50, 51, 80, 100};
  const std::uint8_t pick = data[0];
  const auto& format = kFormats[pick % kFormats.size()];
  const std::uint8_t level = kLevels[(pick / kFormats.size()) % kLevels.size()];
  // Pictures declared far larger than a photo are the tests' business (a 48-byte GIF with a
  // 67-megapixel screen is one): under the sanitizers each takes minutes to encode and would
  // end the run as a timeout.
  const std::span<const std::uint8_t> file(data + 1, size - 1);
  if (auto format = image::detect_format(file)) {
    if (auto info = image::probe(*format, file); info && std::uint64_t{info->width} * info->height > 16'000'000) return 0;
  }
  fuzz::write_scratch(data + 1, size - 1);
  auto r = pipeline::process(fuzz::scratch_path(), level, format);
  if (r) {
    // A success always carries bytes no larger than the source.
    if (r->compressed_bytes.empty() || r->compressed_bytes.size() > size - 1) std::abort();
  } else if (r.error().empty()) {
    std::abort();
  }
  return 0;
}
