#include "compression/png/optimizer/optimizer.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>

#include "compression/png/optimizer/candidates.hpp"
#include "compression/png/optimizer/deflate.hpp"
#include "compression/png/optimizer/evaluate.hpp"
#include "compression/png/optimizer/own_filtering.hpp"
#include "compression/png/optimizer/parse.hpp"
#include "compression/png/optimizer/png_file.hpp"
#include "image/decoded_image.hpp"

namespace compression::png::optimizer {

namespace {

// Trials run at this libdeflate level (or the final one when lower); the winner is then
// compressed at the final level. Measured: the filter choice matters more than the level.
constexpr int kTrialLevel = 5;

bool is(const Chunk& c, std::string_view type) { return std::string_view(c.type.data(), 4) == type; }

// Safe mode keeps what changes how the pixels look: colour space and light levels.
bool affects_display(const Chunk& c) {
  for (std::string_view t : {"cHRM", "gAMA", "iCCP", "sRGB", "cICP", "mDCv", "cLLi"}) {
    if (is(c, t)) return true;
  }
  return false;
}

// Chunks that describe the old pixel format or frames; they would be wrong after a reduction.
bool tied_to_pixels(const Chunk& c) {
  for (std::string_view t : {"bKGD", "sBIT", "hIST", "acTL", "fcTL", "fdAT"}) {
    if (is(c, t)) return true;
  }
  return false;
}

std::vector<Chunk> kept(std::vector<Chunk> chunks, StripChunks strip) {
  std::erase_if(chunks, [&](const Chunk& c) {
    return tied_to_pixels(c) || (strip == StripChunks::Safe && !affects_display(c));
  });
  return chunks;
}

// What the input file keeps when its own image data is returned: the image (critical
// chunks and the transparency) and the ancillary chunks the strip mode keeps.
bool part_of_image_or_kept(const Chunk& c, StripChunks strip) {
  const bool critical = (c.type[0] & 0x20) == 0;
  return critical || is(c, "tRNS") || strip == StripChunks::None || affects_display(c);
}

}  // namespace

Result<std::vector<std::uint8_t>> optimize(std::span<const std::uint8_t> png, const Options& options) {
  auto parsed = parse(png);
  if (!parsed) return fail(parsed.error());
  const auto before = kept(std::move(parsed->before_idat), options.strip);
  const auto after = kept(std::move(parsed->after_idat), options.strip);
  const bool has_profile = std::ranges::any_of(before, [](const Chunk& c) { return is(c, "iCCP"); });

  const std::size_t input_rows = parsed->raster.data.size() + parsed->raster.height;
  const auto forms = candidates(std::move(parsed->raster), options, has_profile);
  std::vector<Trial> trials;
  for (const auto& form : forms) {
    if (options.filters.empty()) {
      trials.push_back({&form.raster, form.filter});
    } else {
      for (FilterStrategy f : options.filters) trials.push_back({&form.raster, f});
    }
  }

  // The input with only the chunks it keeps: the fallback, and the frame for its own filtering.
  auto chunks = read_chunks(png);
  if (!chunks) return fail(chunks.error());
  std::erase_if(*chunks, [&](const Chunk& c) { return !part_of_image_or_kept(c, options.strip); });
  // Its own rows are one more full copy of the image. When trials run one at a time (see
  // evaluate), they are inflated only after the others, and the best stream so far bounds
  // theirs; as the last trial they win only by being smaller, just as side by side.
  const bool own_apart = 2 * input_rows > image::kAllocationLimit;
  std::optional<std::vector<std::uint8_t>> own;
  if (!own_apart && (own = inflate_image_data(*chunks))) trials.push_back({nullptr, FilterStrategy::None, &*own});

  const int trial_level = std::min(options.deflate_level, kTrialLevel);
  auto winner = evaluate(trials, trial_level, std::numeric_limits<std::size_t>::max());
  if (own_apart && (own = inflate_image_data(*chunks))) {
    const Trial last{nullptr, FilterStrategy::None, &*own};
    auto mine = evaluate({&last, 1}, trial_level, winner ? winner->zlib.size() : std::numeric_limits<std::size_t>::max());
    if (mine && (!winner || mine->zlib.size() < winner->zlib.size())) {
      mine->index = trials.size();
      winner = std::move(mine);
    }
    trials.push_back(last);
  }
  if (!winner) return fail("compression failed");
  std::vector<std::uint8_t> zlib = std::move(winner->zlib);
  const Trial& won = trials[winner->index];
  if (options.deflate_level != trial_level) {
    const auto filtered = won.filtered ? std::vector<std::uint8_t>{} : filter_image(*won.raster, won.filter);
    if (auto stronger = zlib_compress(won.filtered ? *won.filtered : filtered, options.deflate_level, zlib.size())) {
      zlib = std::move(*stronger);
    }
  }
  auto out = won.filtered ? assemble_with_image_data(*chunks, zlib) : assemble(*won.raster, zlib, before, after);

  // Never larger than the input: fall back to the input's own image data.
  auto original = assemble_chunks(*chunks);
  if (original.size() <= out.size()) return original;
  return out;
}

}  // namespace compression::png::optimizer
