// A bounded reader of the boxes that say how big a HEIF image's pieces are: pitm, iinf/infe,
// iloc, idat, iref (dimg, auxl), iprp (ipco: ispe, hvcC; ipma). Everything else is skipped.
// Reads never leave the given bytes; counts are bounded by the bytes that carry them.
#include "image/decoders/heif_canvas.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/decoders/bytes.hpp"

namespace image::decoders::heif {

namespace {

using Span = std::span<const std::uint8_t>;
using bytes::fits;

constexpr std::uint32_t fourcc(std::string_view s) {
  return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
         (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

// Big-endian fields in order; a read past the end sets `bad` and yields zero.
struct Reader {
  Span b;
  std::size_t pos = 0;
  bool bad = false;
  std::uint64_t u(std::size_t n) {
    if (!fits(b.size(), pos, n)) {
      bad = true;
      pos = b.size();
      return 0;
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | b[pos + i];
    pos += n;
    return v;
  }
  std::size_t left() const { return b.size() - pos; }
  Span rest() const { return b.subspan(pos); }
};

struct Box {
  std::uint32_t type = 0;
  Span body;
};

// The boxes directly inside `b`. A box that overruns its parent ends the list and sets
// `overrun`: libheif reads some such boxes anyway, so inside the meta box the reader refuses
// them rather than see less than libheif does.
std::vector<Box> children(Span b, bool* overrun = nullptr) {
  std::vector<Box> out;
  std::size_t pos = 0;
  while (fits(b.size(), pos, 8)) {
    std::uint64_t size = bytes::be32(&b[pos]);
    const std::uint32_t type = bytes::be32(&b[pos + 4]);
    std::size_t header = 8;
    if (size == 1) {
      if (!fits(b.size(), pos, 16)) break;
      size = (std::uint64_t{bytes::be32(&b[pos + 8])} << 32) | bytes::be32(&b[pos + 12]);
      header = 16;
    } else if (size == 0) {
      size = b.size() - pos;
    }
    if (size < header || !fits(b.size(), pos, size)) {
      if (overrun) *overrun = true;
      break;
    }
    out.push_back({type, b.subspan(pos + header, size - header)});
    pos += size;
  }
  return out;
}

struct Extent64 {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct Item {
  std::uint32_t type = 0;
  int method = 0;  // 0 file offset, 1 idat
  std::vector<Extent64> extents;
  std::vector<std::uint32_t> dimg;
  std::vector<std::uint32_t> properties;  // ipco indices, from 1
};

struct Meta {
  std::uint32_t primary = 0;
  std::map<std::uint32_t, Item> items;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> auxl;  // (aux item, the item it belongs to)
  std::vector<Box> properties;
  Span idat;
};

constexpr std::size_t kMaxExtents = 64;  // per item; layouts need a few bytes of the first

bool read_iloc(Span body, Meta& m) {
  Reader r{body};
  const auto version = r.u(1);
  r.u(3);
  const auto sizes = r.u(1), more = r.u(1);
  const std::size_t offset_size = sizes >> 4, length_size = sizes & 15, base_size = more >> 4;
  const std::size_t index_size = (version == 1 || version == 2) ? (more & 15) : 0;
  for (std::size_t s : {offset_size, length_size, base_size, index_size}) {
    if (s != 0 && s != 4 && s != 8) return false;
  }
  const std::uint64_t count = version < 2 ? r.u(2) : r.u(4);
  for (std::uint64_t i = 0; i < count && !r.bad; ++i) {
    const auto id = static_cast<std::uint32_t>(version < 2 ? r.u(2) : r.u(4));
    Item& item = m.items[id];
    if (version == 1 || version == 2) item.method = static_cast<int>(r.u(2) & 15);
    r.u(2);  // data reference index
    const std::uint64_t base = r.u(base_size);
    const std::uint64_t extents = r.u(2);
    for (std::uint64_t e = 0; e < extents && !r.bad; ++e) {
      r.u(index_size);
      const std::uint64_t offset = r.u(offset_size), length = r.u(length_size);
      if (item.extents.size() < kMaxExtents) item.extents.push_back({base + offset, length});
      if (offset_size + length_size + index_size == 0 && e >= kMaxExtents) break;
    }
  }
  return !r.bad;
}

bool read_iinf(Span body, Meta& m) {
  Reader r{body};
  const auto version = r.u(1);
  r.u(3);
  r.u(version == 0 ? 2 : 4);
  if (r.bad) return false;
  bool overrun = false;
  for (const Box& infe : children(r.rest(), &overrun)) {
    if (infe.type != fourcc("infe")) continue;
    Reader e{infe.body};
    const auto v = e.u(1);
    e.u(3);
    if (v < 2) continue;  // no item type before version 2
    const auto id = static_cast<std::uint32_t>(v == 2 ? e.u(2) : e.u(4));
    e.u(2);
    const auto type = static_cast<std::uint32_t>(e.u(4));
    if (e.bad) return false;
    m.items[id].type = type;
  }
  return !overrun;
}

bool read_iref(Span body, Meta& m) {
  Reader r{body};
  const auto version = r.u(1);
  r.u(3);
  if (r.bad) return false;
  const std::size_t id_size = version == 0 ? 2 : 4;
  bool overrun = false;
  for (const Box& ref : children(r.rest(), &overrun)) {
    Reader e{ref.body};
    const auto from = static_cast<std::uint32_t>(e.u(id_size));
    const std::uint64_t count = e.u(2);
    for (std::uint64_t i = 0; i < count && !e.bad; ++i) {
      const auto to = static_cast<std::uint32_t>(e.u(id_size));
      if (e.bad) break;
      if (ref.type == fourcc("dimg")) m.items[from].dimg.push_back(to);
      if (ref.type == fourcc("auxl")) m.auxl.emplace_back(from, to);
    }
    if (e.bad) return false;
  }
  return !overrun;
}

bool read_iprp(Span body, Meta& m) {
  bool overrun = false;
  for (const Box& box : children(body, &overrun)) {
    if (box.type == fourcc("ipco")) {
      m.properties = children(box.body, &overrun);
    } else if (box.type == fourcc("ipma")) {
      Reader r{box.body};
      const auto version = r.u(1);
      const auto flags = r.u(3);
      const std::uint64_t entries = r.u(4);
      for (std::uint64_t i = 0; i < entries && !r.bad; ++i) {
        const auto id = static_cast<std::uint32_t>(version < 1 ? r.u(2) : r.u(4));
        const std::uint64_t count = r.u(1);
        for (std::uint64_t k = 0; k < count && !r.bad; ++k) {
          const std::uint64_t a = (flags & 1) ? (r.u(2) & 0x7FFF) : (r.u(1) & 0x7F);
          if (!r.bad && a > 0) m.items[id].properties.push_back(static_cast<std::uint32_t>(a));
        }
      }
      if (r.bad) return false;
    }
  }
  return !overrun;
}

Result<Meta> read_meta(Span file) {
  for (const Box& top : children(file)) {
    if (top.type != fourcc("meta")) continue;
    if (top.body.size() < 4) break;
    Meta m;
    bool overrun = false;
    const std::vector<Box> boxes = children(top.body.subspan(4), &overrun);
    bool ok = !overrun;
    for (const Box& box : boxes) {
      Reader r{box.body};
      switch (box.type) {
        case fourcc("pitm"): {
          const auto version = r.u(1);
          r.u(3);
          m.primary = static_cast<std::uint32_t>(version == 0 ? r.u(2) : r.u(4));
          ok = ok && !r.bad;
          break;
        }
        case fourcc("iinf"): ok = ok && read_iinf(box.body, m); break;
        case fourcc("iloc"): ok = ok && read_iloc(box.body, m); break;
        case fourcc("iref"): ok = ok && read_iref(box.body, m); break;
        case fourcc("iprp"): ok = ok && read_iprp(box.body, m); break;
        case fourcc("idat"): m.idat = box.body; break;
        default: break;
      }
    }
    if (!ok) return fail("the HEIF item table is damaged");
    return m;
  }
  return fail("the HEIF item table is damaged");
}

// Up to `want` leading bytes of an item's data; fewer when its extents end or leave the bytes.
std::vector<std::uint8_t> item_data(Span file, const Meta& m, const Item& item, std::size_t want) {
  std::vector<std::uint8_t> out;
  const Span from = item.method == 1 ? m.idat : item.method == 0 ? file : Span{};
  for (const Extent64& e : item.extents) {
    if (out.size() >= want || e.offset > from.size()) break;
    const std::uint64_t available = from.size() - e.offset;
    const std::uint64_t length = e.length == 0 ? available : std::min(e.length, available);
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(length, want - out.size()));
    out.insert(out.end(), from.begin() + static_cast<std::ptrdiff_t>(e.offset),
               from.begin() + static_cast<std::ptrdiff_t>(e.offset + take));
    if (length < e.length) break;
  }
  return out;
}

// Exp-Golomb and fixed-width reads over an RBSP (emulation prevention bytes already removed).
struct Bits {
  const std::vector<std::uint8_t>& b;
  std::size_t bit = 0;
  bool bad = false;
  std::uint32_t u(int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      if (bit >= b.size() * 8) {
        bad = true;
        return 0;
      }
      v = (v << 1) | ((b[bit / 8] >> (7 - bit % 8)) & 1);
      ++bit;
    }
    return v;
  }
  std::uint64_t ue() {
    int zeros = 0;
    while (!bad && u(1) == 0) {
      if (++zeros > 32) bad = true;
    }
    if (bad) return 0;
    return ((std::uint64_t{1} << zeros) - 1) + u(zeros);
  }
};

// pic_width/height_in_luma_samples of the first sequence parameter set in an hvcC box.
std::optional<Extent> hevc_picture_size(Span hvcc) {
  Reader r{hvcc};
  r.u(22);
  const std::uint64_t arrays = r.u(1);
  for (std::uint64_t a = 0; a < arrays && !r.bad; ++a) {
    const auto nal_type = r.u(1) & 0x3F;
    const std::uint64_t count = r.u(2);
    for (std::uint64_t n = 0; n < count && !r.bad; ++n) {
      const std::uint64_t length = r.u(2);
      if (r.bad || !fits(hvcc.size(), r.pos, length)) return std::nullopt;
      const Span nal = hvcc.subspan(r.pos, length);
      r.pos += length;
      if (nal_type != 33 || nal.size() < 3) continue;
      std::vector<std::uint8_t> rbsp;
      int zeros = 0;
      for (std::size_t i = 2; i < nal.size() && rbsp.size() < 512; ++i) {
        if (zeros >= 2 && nal[i] == 3) {
          zeros = 0;
          continue;
        }
        zeros = nal[i] == 0 ? zeros + 1 : 0;
        rbsp.push_back(nal[i]);
      }
      Bits s{rbsp};
      s.u(4);
      const int sub_layers = static_cast<int>(s.u(3));
      s.u(1);
      s.u(32), s.u(32), s.u(32);  // general profile, tier and level
      int profile_present[8] = {}, level_present[8] = {};
      for (int i = 0; i < sub_layers; ++i) profile_present[i] = static_cast<int>(s.u(1)), level_present[i] = static_cast<int>(s.u(1));
      if (sub_layers > 0) {
        for (int i = sub_layers; i < 8; ++i) s.u(2);
      }
      for (int i = 0; i < sub_layers; ++i) {
        if (profile_present[i]) s.u(32), s.u(32), s.u(24);
        if (level_present[i]) s.u(8);
      }
      s.ue();  // sps id
      if (s.ue() == 3) s.u(1);
      const std::uint64_t w = s.ue(), h = s.ue();
      if (s.bad || w == 0 || h == 0 || w > 0xFFFFFFFFu || h > 0xFFFFFFFFu) return std::nullopt;
      return Extent{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
    }
  }
  return std::nullopt;
}

// A grid's (version, flags, rows, columns, size) or an overlay's (version, flags, four fill
// samples, size) output size; fields are 32-bit when flags bit 0 is set.
std::optional<Extent> layout_size(const std::vector<std::uint8_t>& d, std::size_t skip) {
  if (d.size() < 2) return std::nullopt;
  Reader r{Span(d)};
  r.u(1);
  const std::size_t field = (r.u(1) & 1) ? 4 : 2;
  r.u(skip);
  const std::uint64_t w = r.u(field), h = r.u(field);
  if (r.bad) return std::nullopt;
  return Extent{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

// A 200-megapixel photo in tiles of 256x256 has about 3000.
constexpr std::size_t kMaxParts = 16384;

struct Walk {
  Span file;
  const Meta& m;
  bool strict;
  Canvas canvas;
  std::size_t visits = 0;
  std::string error;

  // Every size this item declares; derived items' inputs after it. Depth and visits are bounded
  // so that a reference loop or a fan of references ends.
  Extent item(std::uint32_t id, int depth) {
    if (depth > 8 || !error.empty()) return {};
    if (++visits > kMaxParts) {
      error = "the image has more than " + std::to_string(kMaxParts) + " parts";
      return {};
    }
    const auto it = m.items.find(id);
    if (it == m.items.end()) return {};  // libheif refuses a missing reference itself
    const Item& item = it->second;
    Extent largest;
    auto note = [&](Extent e) {
      if (e.pixels() > largest.pixels()) largest = e;
    };
    const bool grid = item.type == fourcc("grid"), overlay = item.type == fourcc("iovl");
    for (std::uint32_t p : item.properties) {
      if (p > m.properties.size()) continue;
      const Box& prop = m.properties[p - 1];
      if (prop.type == fourcc("ispe") && prop.body.size() >= 12) {
        note({bytes::be32(&prop.body[4]), bytes::be32(&prop.body[8])});
      } else if (prop.type == fourcc("hvcC") && item.type == fourcc("hvc1")) {
        if (auto e = hevc_picture_size(prop.body)) note(*e);
      }
    }
    std::optional<Extent> layout;
    std::uint32_t rows = 0, columns = 0;
    if (grid || overlay) {
      const auto data = item_data(file, m, item, 32);
      layout = layout_size(data, grid ? 2 : 8);
      if (!layout && strict) {
        error = "the layout of a grid or overlay image is missing";
        return {};
      }
      if (layout) note(*layout);
      if (layout && grid) rows = data[2] + 1u, columns = data[3] + 1u;
    }
    if (depth == 0) {
      canvas.output = largest;
    } else {
      if (largest.pixels() > canvas.largest_part.pixels()) canvas.largest_part = largest;
      canvas.part_pixels += largest.pixels();
    }
    Extent tile;
    for (std::uint32_t child : item.dimg) {
      const Extent e = this->item(child, depth + 1);
      if (tile.pixels() == 0) tile = e;
    }
    // A grid is its rows times columns of equal tiles: a canvas they cannot cover is only
    // fill, however large it claims to be.
    if (rows > 0 && tile.pixels() > 0 &&
        (item.dimg.size() != std::size_t{rows} * columns || std::uint64_t{tile.width} * columns < layout->width ||
         std::uint64_t{tile.height} * rows < layout->height)) {
      error = "the grid's tiles do not cover its canvas";
    }
    return largest;
  }
};

}  // namespace

Result<Canvas> declared_canvas(std::span<const std::uint8_t> file, bool strict) {
  auto meta = read_meta(file);
  if (!meta) return fail(meta.error());
  if (!meta->items.contains(meta->primary)) return fail("the primary image is missing");
  Walk walk{file, *meta, strict, {}, 0, {}};
  walk.item(meta->primary, 0);
  // The alpha plane (and any other auxiliary image of the primary) is decoded beside it.
  for (const auto& [aux, of] : meta->auxl) {
    if (of == meta->primary && aux != meta->primary) walk.item(aux, 1);
  }
  if (!walk.error.empty()) return fail(walk.error);
  return walk.canvas;
}

}  // namespace image::decoders::heif
