#include "compression/png/optimizer/candidates.hpp"

#include "compression/png/optimizer/alpha.hpp"
#include "compression/png/optimizer/reductions/reductions.hpp"

namespace compression::png::optimizer {

namespace {

constexpr std::size_t kMaxVariantBytes = 64u << 20;

Raster apply(Raster r, std::optional<Raster> (*step)(const Raster&)) {
  if (auto smaller = step(r)) return std::move(*smaller);
  return r;
}

void add_unique(std::vector<Candidate>& list, Raster r, FilterStrategy filter) {
  for (const auto& existing : list) {
    if (existing.raster == r) return;
  }
  list.push_back({std::move(r), filter});
}

void add_unique(std::vector<Candidate>& list, Raster r) {
  const FilterStrategy filter = automatic_filter(r);
  add_unique(list, std::move(r), filter);
}

}  // namespace

FilterStrategy automatic_filter(const Raster& r) {
  if (r.color_type == ColorType::Indexed || r.bit_depth < 8) return FilterStrategy::None;
  return FilterStrategy::Bigrams;
}

std::vector<Candidate> candidates(Raster parsed, const Options& options, bool keep_colour_model) {
  Raster r = std::move(parsed);
  // Transparent pixels first get one colour, so that the reductions below see them as one.
  if (options.optimize_alpha) {
    if (auto filled = fill_transparent(r, AlphaFill::Black)) r = std::move(*filled);
  }
  if (options.reduce) {
    r = apply(std::move(r), reduce_16_to_8);
    r = apply(std::move(r), remove_opaque_alpha);
    if (!keep_colour_model) r = apply(std::move(r), reduce_to_grey);
  }

  std::vector<Candidate> list;
  if (!options.reduce) {
    add_unique(list, std::move(r));
    return list;
  }

  std::optional<Raster> palette;
  if (r.color_type == ColorType::Indexed) {
    palette = r;
  } else if (!keep_colour_model || r.color_type == ColorType::Rgb || r.color_type == ColorType::Rgba) {
    palette = reduce_to_palette(r);
  }

  if (r.color_type != ColorType::Indexed) {
    add_unique(list, apply(r, lower_bit_depth));
    if (options.optimize_alpha) {
      if (auto keyed = alpha_to_key(r)) add_unique(list, apply(std::move(*keyed), lower_bit_depth));
      // Other colours for transparent pixels matter only when no palette hides them; each
      // is a full copy of the image, so very large images try only the first.
      if (!palette && r.data.size() <= kMaxVariantBytes) {
        for (AlphaFill fill : {AlphaFill::Left, AlphaFill::Up}) {
          if (auto filled = fill_transparent(r, fill)) add_unique(list, std::move(*filled));
        }
      }
    }
  }

  if (palette) {
    for (PaletteOrder order : {PaletteOrder::Popularity, PaletteOrder::Luma}) {
      Raster sorted = palette->color_type == ColorType::Indexed
                          ? sort_palette(*palette, order, options.optimize_alpha).value_or(*palette)
                          : *palette;
      sorted = apply(std::move(sorted), lower_bit_depth);
      // A palette that saves no bits over a grey image is not worth a trial.
      if (r.color_type != ColorType::Indexed && list.front().raster.bits_per_pixel() <= sorted.bits_per_pixel()) {
        continue;
      }
      const bool smooth = order == PaletteOrder::Luma && sorted.bit_depth == 8;
      add_unique(list, std::move(sorted), smooth ? FilterStrategy::Entropy : FilterStrategy::None);
    }
  }
  if (list.empty()) add_unique(list, std::move(r));
  return list;
}

}  // namespace compression::png::optimizer
