/*
 * Builds the file in one forward pass over a single byte buffer, metadata first and coded data
 * last. A box is opened with a zero size that is filled in when it is closed, so an inner box has
 * to be closed before the one around it. Item offsets are unknown while the metadata is written,
 * so their positions are remembered and the values filled in once the payload has been appended.
 */
#include "compression/avif_container.hpp"

#include <limits>
#include <string_view>

namespace compression::avif {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends numbers most significant byte first, so u32(0x01020304) gives 01 02 03 04. Callers hold
// positions as offsets from the start, which stay valid when the vector grows and moves its
// storage.
class Writer {
 public:
  void u8(std::uint32_t v) { out_.push_back(static_cast<std::uint8_t>(v)); }
  void u16(std::uint32_t v) {
    u8(v >> 8);
    u8(v);
  }
  void u32(std::uint32_t v) {
    u16(v >> 16);
    u16(v & 0xFFFF);
  }
  void str(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }
  void cstr(std::string_view s) {
    str(s);
    u8(0);
  }
  void bytes(const Bytes& b) { out_.insert(out_.end(), b.begin(), b.end()); }
  template <std::size_t N>
  void bytes(const std::array<std::uint8_t, N>& b) {
    out_.insert(out_.end(), b.begin(), b.end());
  }

  // Opens a box (and a full box when version is set); close() writes its size.
  std::size_t open(std::string_view type, std::optional<std::uint8_t> version = std::nullopt, std::uint32_t flags = 0) {
    const std::size_t start = out_.size();
    u32(0);
    str(type);
    // The version takes the top byte and the flags the 24 bits below, so flags must stay under 1
    // << 24; version 2 without flags gives 02 00 00 00.
    if (version) u32(static_cast<std::uint32_t>(*version) << 24 | flags);
    return start;
  }
  void close(std::size_t start) {
    // The size counts the box's own header too: pitm has 4 bytes of size, 4 of type, 4 of version
    // and flags and 2 of id, 14 in all.
    const std::uint32_t size = static_cast<std::uint32_t>(out_.size() - start);
    for (int i = 0; i < 4; ++i) out_[start + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
  }
  void patch_u32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out_[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  }
  std::size_t size() const { return out_.size(); }
  Bytes take() { return std::move(out_); }

 private:
  Bytes out_;
};

constexpr std::uint16_t kColorId = 1;
constexpr std::uint16_t kAlphaId = 2;

}  // namespace

Result<Bytes> write_container(std::uint32_t width, std::uint32_t height, const Av1Item& color, const Nclx& nclx,
                              const std::optional<Av1Item>& alpha) {
  const std::uint64_t payload = color.obus.size() + (alpha ? alpha->obus.size() : 0);
  // The 4096 spare bytes cover the boxes around the payload, so that the offsets and the mdat
  // size, narrowed to 32 bits further down, cannot wrap.
  if (payload > std::numeric_limits<std::uint32_t>::max() - 4096u) return fail("image data too large for the container");

  Writer w;
  const std::size_t ftyp = w.open("ftyp");
  w.str("avif");
  w.u32(0);
  w.str("avif");
  w.str("mif1");
  w.str("miaf");
  w.close(ftyp);

  const std::size_t meta = w.open("meta", 0);
  {
    const std::size_t hdlr = w.open("hdlr", 0);
    w.u32(0);  // pre_defined
    w.str("pict");
    w.u32(0);
    w.u32(0);
    w.u32(0);
    w.cstr("");
    w.close(hdlr);

    const std::size_t pitm = w.open("pitm", 0);
    w.u16(kColorId);
    w.close(pitm);
  }

  // Item locations: absolute file offsets, patched once the mdat position is known.
  std::size_t color_offset_at = 0, alpha_offset_at = 0;
  {
    const std::size_t iloc = w.open("iloc", 0);
    w.u8(0x44);  // offset_size 4, length_size 4
    w.u8(0x00);  // base_offset_size 0, reserved
    w.u16(alpha ? 2 : 1);
    auto item = [&](std::uint16_t id, std::size_t length) {
      w.u16(id);
      w.u16(0);  // data_reference_index: this file
      w.u16(1);  // one extent
      // Marks where the zero offset goes, so that it can be patched; the length is already final.
      const std::size_t at = w.size();
      w.u32(0);
      w.u32(static_cast<std::uint32_t>(length));
      return at;
    };
    color_offset_at = item(kColorId, color.obus.size());
    if (alpha) alpha_offset_at = item(kAlphaId, alpha->obus.size());
    w.close(iloc);
  }
  {
    const std::size_t iinf = w.open("iinf", 0);
    w.u16(alpha ? 2 : 1);
    auto infe = [&](std::uint16_t id, std::string_view name) {
      const std::size_t box = w.open("infe", 2);
      w.u16(id);
      w.u16(0);  // item_protection_index
      w.str("av01");
      w.cstr(name);
      w.close(box);
    };
    infe(kColorId, "Color");
    if (alpha) infe(kAlphaId, "Alpha");
    w.close(iinf);
  }
  if (alpha) {
    const std::size_t iref = w.open("iref", 0);
    const std::size_t auxl = w.open("auxl");
    // The reference runs from alpha to colour: source id, number of targets, target id.
    w.u16(kAlphaId);
    w.u16(1);
    w.u16(kColorId);
    w.close(auxl);
    w.close(iref);
  }
  {
    const std::size_t iprp = w.open("iprp");
    const std::size_t ipco = w.open("ipco");
    // Property indices are 1-based in the order written here.
    const std::size_t ispe = w.open("ispe", 0);
    w.u32(width);
    w.u32(height);
    w.close(ispe);  // 1
    auto pixi = [&](const Av1Item& item) {
      const std::size_t box = w.open("pixi", 0);
      w.u8(item.channels);
      for (int c = 0; c < item.channels; ++c) w.u8(item.bit_depth);
      w.close(box);
    };
    auto av1c = [&](const Av1Item& item) {
      const std::size_t box = w.open("av1C");
      w.bytes(item.av1c);
      w.close(box);
    };
    pixi(color);  // 2
    av1c(color);  // 3
    const std::size_t colr = w.open("colr");
    w.str("nclx");
    w.u16(nclx.primaries);
    w.u16(nclx.transfer);
    w.u16(nclx.matrix);
    w.u8(nclx.full_range ? 0x80 : 0x00);
    w.close(colr);  // 4
    // These come after the colour properties, so indices 1 to 4 mean the same with or without
    // alpha.
    if (alpha) {
      pixi(*alpha);  // 5
      av1c(*alpha);  // 6
      const std::size_t auxc = w.open("auxC", 0);
      w.cstr("urn:mpeg:mpegB:cicp:systems:auxiliary:alpha");
      w.close(auxc);  // 7
    }
    w.close(ipco);

    const std::size_t ipma = w.open("ipma", 0);
    w.u32(alpha ? 2 : 1);
    // Each association is one byte, the top bit for essential and the low seven for the index, so
    // property 3 becomes 0x83. Both items use property 1, so alpha must have the colour image's
    // size.
    constexpr std::uint8_t kEssential = 0x80;
    w.u16(kColorId);
    w.u8(4);
    w.u8(1);
    w.u8(2);
    w.u8(kEssential | 3);
    w.u8(4);
    if (alpha) {
      w.u16(kAlphaId);
      w.u8(4);
      w.u8(1);
      w.u8(5);
      w.u8(kEssential | 6);
      w.u8(kEssential | 7);
    }
    w.close(ipma);
    w.close(iprp);
  }
  w.close(meta);

  const std::size_t mdat = w.open("mdat");
  // The buffer begins where the file does, so its size just after the mdat header is the file
  // offset of the first colour byte.
  const std::uint32_t color_at = static_cast<std::uint32_t>(w.size());
  w.bytes(color.obus);
  const std::uint32_t alpha_at = static_cast<std::uint32_t>(w.size());
  if (alpha) w.bytes(alpha->obus);
  w.close(mdat);
  w.patch_u32(color_offset_at, color_at);
  if (alpha) w.patch_u32(alpha_offset_at, alpha_at);
  return w.take();
}

}  // namespace compression::avif
