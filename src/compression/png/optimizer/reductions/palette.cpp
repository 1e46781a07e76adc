/*
 * Converts direct-colour images to palette form and reorders existing palettes. The conversion
 * numbers colours as it meets them, using a fixed-size hash table, and stops at the 257th. Sorting
 * works in three stages: it counts uses and gathers distinct entries into slots, ranks the slots,
 * then rewrites palette and pixels through an old-to-new index map. Both need one byte per sample,
 * so they must run before indices are packed into fewer bits.
 */
#include <algorithm>
#include <numeric>
#include <vector>

#include "compression/png/optimizer/reductions/reductions.hpp"

namespace compression::png::optimizer {

namespace {

// A small open-addressing table from packed RGBA to palette index; gives up beyond 256 colours.
class ColourTable {
 public:
  // A value of -1 marks a free slot; the key cannot, since 0 is also the packed form of
  // transparent black.
  ColourTable() : keys_(kSize, 0), values_(kSize, -1) {}

  // The index of c, added when new; -1 once more than 256 colours were seen.
  int find_or_add(std::uint32_t c) {
    // The product wraps at 32 bits and its top 10 bits give a slot from 0 to 1023.
    std::size_t h = (c * 2654435761u) >> (32 - kBits);
    while (values_[h] >= 0) {
      if (keys_[h] == c) return values_[h];
      h = (h + 1) & (kSize - 1);
    }
    // Checked after the lookup, so known colours are still found when the table is full. With at
    // most 256 of 1024 slots taken, probing always reaches a free one.
    if (colours.size() == 256) return -1;
    keys_[h] = c;
    values_[h] = static_cast<int>(colours.size());
    colours.push_back(c);
    return values_[h];
  }

  std::vector<std::uint32_t> colours;

 private:
  static constexpr int kBits = 10;
  static constexpr std::size_t kSize = std::size_t{1} << kBits;
  std::vector<std::uint32_t> keys_;
  std::vector<int> values_;
};

// Red is the highest byte and alpha the lowest: opaque red is 0xFF0000FF. The palette loop in
// reduce_to_palette unpacks in the same order.
std::uint32_t pack(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return std::uint32_t{r} << 24 | std::uint32_t{g} << 16 | std::uint32_t{b} << 8 | a;
}

}  // namespace

std::optional<Raster> reduce_to_palette(const Raster& r) {
  // An image with a key is refused because grey and RGB pixels are packed with alpha 255, which
  // would make the keyed ones opaque.
  if (r.bit_depth != 8 || r.key || r.color_type == ColorType::Indexed) return std::nullopt;
  const std::size_t ch = r.channels();
  ColourTable table;
  Raster out;
  out.width = r.width;
  out.height = r.height;
  out.color_type = ColorType::Indexed;
  out.bit_depth = 8;
  out.data.resize(r.pixel_count());
  std::uint32_t last = 0;
  int last_index = -1;
  for (std::size_t i = 0; i < r.pixel_count(); ++i) {
    const std::uint8_t* p = r.data.data() + i * ch;
    std::uint32_t c = 0;
    switch (r.color_type) {
      case ColorType::Gray: c = pack(p[0], p[0], p[0], 255); break;
      case ColorType::GrayAlpha: c = pack(p[0], p[0], p[0], p[1]); break;
      case ColorType::Rgb: c = pack(p[0], p[1], p[2], 255); break;
      default: c = pack(p[0], p[1], p[2], p[3]); break;
    }
    // Runs of one colour skip the table. The index test forces a lookup for the first pixel, whose
    // colour may equal the initial 0.
    if (last_index < 0 || c != last) {
      last_index = table.find_or_add(c);
      if (last_index < 0) return std::nullopt;
      last = c;
    }
    out.data[i] = static_cast<std::uint8_t>(last_index);
  }
  for (std::uint32_t c : table.colours) {
    out.palette.push_back({static_cast<std::uint8_t>(c >> 24), static_cast<std::uint8_t>(c >> 16),
                           static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c)});
  }
  return out;
}

std::optional<Raster> sort_palette(const Raster& r, PaletteOrder order, bool merge_transparent) {
  if (r.color_type != ColorType::Indexed || r.bit_depth != 8) return std::nullopt;
  std::vector<std::size_t> uses(r.palette.size(), 0);
  // Every index must be below the palette size, as nothing here checks it.
  for (std::uint8_t i : r.data) ++uses[i];

  // One slot per distinct entry that is used; `slot_of` maps each old index to its slot.
  std::vector<Rgba8> entries;
  std::vector<std::size_t> counts;
  std::vector<int> slot_of(r.palette.size(), -1);
  for (std::size_t i = 0; i < r.palette.size(); ++i) {
    if (uses[i] == 0) continue;
    Rgba8 e = r.palette[i];
    // Fully transparent entries look the same whatever their colour, so giving them one value lets
    // the search below merge them.
    if (merge_transparent && e[3] == 0) e = {0, 0, 0, 0};
    const auto it = std::find(entries.begin(), entries.end(), e);
    if (it == entries.end()) {
      slot_of[i] = static_cast<int>(entries.size());
      entries.push_back(e);
      counts.push_back(uses[i]);
    } else {
      slot_of[i] = static_cast<int>(it - entries.begin());
      counts[slot_of[i]] += uses[i];
    }
  }

  std::vector<std::size_t> rank(entries.size());
  std::iota(rank.begin(), rank.end(), 0);
  // Brightness in thousandths, kept in integers so that comparisons are exact: white gives 255000,
  // pure green 149685.
  auto luma = [](const Rgba8& e) { return 299 * e[0] + 587 * e[1] + 114 * e[2]; };
  std::stable_sort(rank.begin(), rank.end(), [&](std::size_t a, std::size_t b) {
    const Rgba8& ea = entries[a];
    const Rgba8& eb = entries[b];
    const bool ta = ea[3] != 255;
    const bool tb = eb[3] != 255;
    if (ta != tb) return ta;  // translucent entries first: the transparency table ends early
    if (order == PaletteOrder::Popularity) {
      if (counts[a] != counts[b]) return counts[a] > counts[b];
    } else if (ea[3] != eb[3]) {
      return ea[3] < eb[3];  // alpha ramps become index ramps
    } else if (luma(ea) != luma(eb)) {
      return luma(ea) < luma(eb);
    }
    // Entries are distinct by now, so this settles every remaining tie and the result does not
    // depend on the old palette order.
    return ea < eb;
  });

  std::vector<std::uint8_t> new_index(entries.size());
  // Inverts the ranking: a rank of 2, 0, 1 puts slot 2 at index 0, slot 0 at 1 and slot 1 at 2.
  for (std::size_t i = 0; i < rank.size(); ++i) new_index[rank[i]] = static_cast<std::uint8_t>(i);
  Raster out = r;
  out.palette.clear();
  for (std::size_t s : rank) out.palette.push_back(entries[s]);
  std::uint8_t map[256] = {};
  for (std::size_t i = 0; i < r.palette.size(); ++i) {
    // Unused entries keep 0 in the map, which no pixel looks up.
    if (slot_of[i] >= 0) map[i] = new_index[slot_of[i]];
  }
  for (auto& v : out.data) v = map[v];
  if (out == r) return std::nullopt;
  return out;
}

}  // namespace compression::png::optimizer
