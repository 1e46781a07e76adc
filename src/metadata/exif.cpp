#include "metadata/exif.hpp"

#include <algorithm>
#include <set>

#include "image/decoders/bytes.hpp"

namespace metadata::exif {

namespace {

using Bytes = std::vector<std::uint8_t>;
using image::decoders::bytes::fits;

constexpr std::uint16_t kImageWidth = 0x0100;
constexpr std::uint16_t kImageLength = 0x0101;
constexpr std::uint16_t kStripOffsets = 0x0111;
constexpr std::uint16_t kOrientation = 0x0112;
constexpr std::uint16_t kStripByteCounts = 0x0117;
constexpr std::uint16_t kThumbnailOffset = 0x0201;
constexpr std::uint16_t kThumbnailLength = 0x0202;
constexpr std::uint16_t kXmp = 700;
constexpr std::uint16_t kIptc = 33723;
constexpr std::uint16_t kExifIfd = 0x8769;
constexpr std::uint16_t kGpsIfd = 0x8825;
constexpr std::uint16_t kInteropIfd = 0xA005;
constexpr std::uint16_t kPixelX = 0xA002;
constexpr std::uint16_t kPixelY = 0xA003;

constexpr std::uint16_t kShort = 3;
constexpr std::uint16_t kLong = 4;

// Bytes of one value of a TIFF type; 0 for a type we do not know (its extent is then unknown).
std::uint32_t type_size(std::uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

struct Entry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::uint32_t at = 0;         // offset of the 12-byte entry
  std::uint32_t value_at = 0;   // offset of the value (inside the entry when it fits 4 bytes)
  std::uint64_t value_len = 0;  // 0 for an unknown type or a value outside the block
  bool sized = true;            // false: unknown type, or a value outside the block
};

struct Ifd {
  std::uint32_t offset = 0;
  std::vector<Entry> entries;
  std::uint32_t next = 0;
  std::uint32_t end = 0;  // after the next-IFD offset

  const Entry* find(std::uint16_t tag) const {
    for (const Entry& e : entries)
      if (e.tag == tag) return &e;
    return nullptr;
  }
};

class Tiff {
 public:
  explicit Tiff(std::span<const std::uint8_t> d) : d_(d) {}

  bool header() {
    if (d_.size() < 8) return false;
    if (d_[0] == 'I' && d_[1] == 'I') le_ = true;
    else if (d_[0] == 'M' && d_[1] == 'M') le_ = false;
    else return false;
    return u16(2) == 42;
  }
  bool little_endian() const { return le_; }
  std::uint32_t first_ifd() const { return u32(4); }
  std::uint16_t u16(std::uint64_t at) const {
    return le_ ? image::decoders::bytes::le16(&d_[at]) : image::decoders::bytes::be16(&d_[at]);
  }
  std::uint32_t u32(std::uint64_t at) const {
    return le_ ? image::decoders::bytes::le32(&d_[at]) : image::decoders::bytes::be32(&d_[at]);
  }

  // One IFD with every entry's value located; values outside the block are marked unsized.
  Result<Ifd> ifd(std::uint32_t offset) const {
    if (offset < 8 || !fits(d_.size(), offset, 2)) return fail("offset outside the block");
    const std::uint32_t n = u16(offset);
    if (n > kMaxEntries) return fail("entry count");
    const std::uint64_t entries_end = std::uint64_t{offset} + 2 + 12ull * n;
    if (entries_end > d_.size()) return fail("entries outside the block");
    Ifd ifd;
    ifd.offset = offset;
    // Some writers end the last IFD without its next-IFD offset.
    ifd.next = entries_end + 4 <= d_.size() ? u32(entries_end) : 0;
    ifd.end = static_cast<std::uint32_t>(std::min<std::uint64_t>(entries_end + 4, d_.size()));
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint32_t at = offset + 2 + 12 * i;
      Entry e;
      e.at = at;
      e.tag = u16(at);
      e.type = u16(at + 2);
      e.count = u32(at + 4);
      const std::uint64_t len = std::uint64_t{type_size(e.type)} * e.count;
      if (type_size(e.type) == 0) {
        e.sized = false;
        e.value_at = at + 8;
      } else if (len <= 4) {
        e.value_at = at + 8;
        e.value_len = len;
      } else {
        e.value_at = u32(at + 8);
        e.value_len = len;
        if (!fits(d_.size(), e.value_at, len)) {
          e.sized = false;
          e.value_len = 0;
        }
      }
      ifd.entries.push_back(e);
    }
    return ifd;
  }

  // A pointer entry's target (a LONG or IFD value), or nothing.
  std::optional<std::uint32_t> pointer(const Ifd& ifd, std::uint16_t tag) const {
    const Entry* e = ifd.find(tag);
    if (!e || (e->type != kLong && e->type != 13) || e->count != 1) return std::nullopt;
    return u32(e->value_at);
  }

  // A SHORT or LONG value, first of its entry.
  std::optional<std::uint32_t> number(const Ifd& ifd, std::uint16_t tag) const {
    const Entry* e = ifd.find(tag);
    if (!e || e->count == 0 || !e->sized) return std::nullopt;
    if (e->type == kShort) return u16(e->value_at);
    if (e->type == kLong) return u32(e->value_at);
    return std::nullopt;
  }

 private:
  std::span<const std::uint8_t> d_;
  bool le_ = true;
};

struct Range {
  std::uint64_t start, end;
};

class Editor {
 public:
  Editor(Bytes& b, bool le) : b_(b), le_(le) {}
  // Bytes that zeroing must spare: what the kept IFDs use, where a hostile block overlaps them.
  void spare(std::vector<Range> kept) {
    std::sort(kept.begin(), kept.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
    spared_ = std::move(kept);
  }
  void u16(std::uint32_t at, std::uint32_t v) {
    if (le_) {
      b_[at] = static_cast<std::uint8_t>(v);
      b_[at + 1] = static_cast<std::uint8_t>(v >> 8);
    } else {
      b_[at] = static_cast<std::uint8_t>(v >> 8);
      b_[at + 1] = static_cast<std::uint8_t>(v);
    }
  }
  void u32(std::uint32_t at, std::uint32_t v) {
    if (le_) {
      u16(at, v & 0xFFFF);
      u16(at + 2, v >> 16);
    } else {
      u16(at, v >> 16);
      u16(at + 2, v & 0xFFFF);
    }
  }
  // The entry becomes one SHORT (when the value fits and it was a SHORT) or one LONG, inline.
  void set_number(const Entry& e, std::uint32_t v) {
    const bool as_short = e.type == kShort && v <= 0xFFFF;
    u16(e.at + 2, as_short ? kShort : kLong);
    u32(e.at + 4, 1);
    u32(e.at + 8, 0);
    if (as_short) u16(e.at + 8, v);
    else u32(e.at + 8, v);
  }
  void zero(std::uint64_t at, std::uint64_t len) {
    if (!fits(b_.size(), at, len)) return;
    std::uint64_t from = at;
    const std::uint64_t to = at + len;
    for (const Range& r : spared_) {
      if (r.end <= from) continue;
      if (r.start >= to) break;
      if (r.start > from) fill(from, r.start);
      from = std::max(from, r.end);
    }
    if (from < to) fill(from, to);
  }
  // The IFD's entries and out-of-line values.
  void zero_ifd(const Ifd& ifd) {
    for (const Entry& e : ifd.entries)
      if (e.sized && e.value_at != e.at + 8) zero(e.value_at, e.value_len);
    zero(ifd.offset, ifd.end - ifd.offset);
  }
  // Drops one entry: the later ones move up, the count and the next-IFD offset follow.
  void remove_entry(const Ifd& ifd, std::uint16_t tag, std::uint32_t next) {
    std::uint32_t w = ifd.offset + 2;
    std::uint16_t kept = 0;
    for (const Entry& e : ifd.entries) {
      if (e.tag == tag) continue;
      if (e.at != w) {
        std::copy_n(b_.begin() + e.at, 12, b_.begin() + w);
        // An inline value moved with its entry.
      }
      w += 12;
      ++kept;
    }
    u16(ifd.offset, kept);
    if (fits(b_.size(), w, 4)) u32(w, next);
    if (ifd.end > w + 4) fill(w + 4, ifd.end);
  }

 private:
  void fill(std::uint64_t from, std::uint64_t to) {
    std::fill(b_.begin() + static_cast<std::ptrdiff_t>(from), b_.begin() + static_cast<std::ptrdiff_t>(to), std::uint8_t{0});
  }

  Bytes& b_;
  bool le_;
  std::vector<Range> spared_;
};

void add_ranges(const Ifd& ifd, std::vector<Range>& used, bool& all_sized) {
  used.push_back({ifd.offset, ifd.end});
  for (const Entry& e : ifd.entries) {
    if (!e.sized) all_sized = false;
    else if (e.value_at != e.at + 8) used.push_back({e.value_at, e.value_at + e.value_len});
  }
}

}  // namespace

Result<Bytes> rewrite(std::span<const std::uint8_t> block, const Rewrite& how, bool* had_location) {
  if (had_location) *had_location = false;
  Tiff t(block);
  if (!t.header()) return fail("not a TIFF structure");
  auto ifd0 = t.ifd(t.first_ifd());
  if (!ifd0) return fail("damaged first IFD");

  std::optional<Ifd> exif_ifd, interop, gps;
  std::set<std::uint32_t> seen{ifd0->offset};
  auto sub = [&](const Ifd& parent, std::uint16_t tag, const char* name) -> Result<std::optional<Ifd>> {
    const auto at = t.pointer(parent, tag);
    if (!at) return std::optional<Ifd>{};
    if (!seen.insert(*at).second) return fail(std::string("damaged ") + name + " IFD");
    auto ifd = t.ifd(*at);
    if (!ifd) return fail(std::string("damaged ") + name + " IFD");
    return std::optional<Ifd>(std::move(*ifd));
  };
  if (auto r = sub(*ifd0, kExifIfd, "EXIF")) exif_ifd = std::move(*r);
  else return fail(r.error());
  if (exif_ifd) {
    if (auto r = sub(*exif_ifd, kInteropIfd, "interoperability")) interop = std::move(*r);
    else return fail(r.error());
  }
  const bool gps_linked = ifd0->find(kGpsIfd) != nullptr;
  if (auto r = sub(*ifd0, kGpsIfd, "GPS")) gps = std::move(*r);
  else if (how.keep_location) return fail(r.error());
  // Without location a damaged GPS IFD goes with its pointer; nothing of it is read.

  // Entries are edited and moved in place, so no IFD may share bytes with another IFD or with
  // a value; writers never do that, hostile blocks do.
  {
    std::vector<Range> all;
    bool ignored = true;
    std::vector<const Ifd*> ifds{&*ifd0};
    if (exif_ifd) ifds.push_back(&*exif_ifd);
    if (interop) ifds.push_back(&*interop);
    if (gps) ifds.push_back(&*gps);
    for (const Ifd* ifd : ifds) add_ranges(*ifd, all, ignored);
    for (const Ifd* ifd : ifds)
      for (const Range& r : all)
        if (!(r.start == ifd->offset && r.end == ifd->end) && r.start < ifd->end && ifd->offset < r.end)
          return fail("overlapping IFDs");
  }

  const bool drop_gps = gps_linked && !how.keep_location;
  std::vector<Range> used{{0, 8}};
  bool all_sized = true;
  add_ranges(*ifd0, used, all_sized);
  if (exif_ifd) add_ranges(*exif_ifd, used, all_sized);
  if (interop) add_ranges(*interop, used, all_sized);
  if (gps && !drop_gps) add_ranges(*gps, used, all_sized);

  Bytes out(block.begin(), block.end());
  Editor ed(out, t.little_endian());
  ed.spare(used);

  // The thumbnail IFD and what it points to: zeroed, then unlinked below.
  if (ifd0->next != 0 && seen.insert(ifd0->next).second) {
    if (auto ifd1 = t.ifd(ifd0->next)) {
      const auto off = t.number(*ifd1, kThumbnailOffset);
      const auto len = t.number(*ifd1, kThumbnailLength);
      if (off && len) ed.zero(*off, *len);
      const Entry* strips = ifd1->find(kStripOffsets);
      const Entry* counts = ifd1->find(kStripByteCounts);
      if (strips && counts && strips->count == 1 && counts->count == 1) {
        const auto so = t.number(*ifd1, kStripOffsets);
        const auto sc = t.number(*ifd1, kStripByteCounts);
        if (so && sc) ed.zero(*so, *sc);
      }
      ed.zero_ifd(*ifd1);
    }
  }

  // Edits of values inside entries, made before any entry moves.
  if (const Entry* e = ifd0->find(kOrientation)) ed.set_number(*e, 1);
  if (const Entry* e = ifd0->find(kImageWidth)) ed.set_number(*e, how.width);
  if (const Entry* e = ifd0->find(kImageLength)) ed.set_number(*e, how.height);
  if (exif_ifd) {
    if (const Entry* e = exif_ifd->find(kPixelX)) ed.set_number(*e, how.width);
    if (const Entry* e = exif_ifd->find(kPixelY)) ed.set_number(*e, how.height);
  }

  if (drop_gps) {
    if (gps) ed.zero_ifd(*gps);
    if (had_location) *had_location = true;
    ed.remove_entry(*ifd0, kGpsIfd, 0);
  } else {
    const std::uint64_t next_at = std::uint64_t{ifd0->offset} + 2 + 12ull * ifd0->entries.size();
    if (fits(out.size(), next_at, 4)) ed.u32(static_cast<std::uint32_t>(next_at), 0);
  }

  // Cut the tail once nothing kept lies there and it holds only zeros (ours or the writer's).
  if (all_sized) {
    std::uint64_t end = 0;
    for (const Range& r : used) end = std::max(end, r.end);
    if (end < out.size() && std::all_of(out.begin() + static_cast<std::ptrdiff_t>(end), out.end(),
                                        [](std::uint8_t b) { return b == 0; })) {
      out.resize(end);
    }
  }
  return out;
}

namespace {

// A TIFF structure written anew in a given byte order; values are copied as raw bytes in
// that same order.
struct NewEntry {
  std::uint16_t tag, type;
  std::uint32_t count;
  Bytes value;
};

class Builder {
 public:
  explicit Builder(bool le) : le_(le) {
    out_ = le ? Bytes{'I', 'I', 42, 0, 8, 0, 0, 0} : Bytes{'M', 'M', 0, 42, 0, 0, 0, 8};
  }
  // Writes one IFD (entries sorted by tag) and its values at the end; returns its offset.
  // Pointer entries are written with value 0 and patched with patch_pointer().
  std::uint32_t ifd(std::vector<NewEntry> entries, std::vector<std::pair<std::uint16_t, std::uint32_t>>& pointer_at) {
    std::sort(entries.begin(), entries.end(), [](const NewEntry& a, const NewEntry& b) { return a.tag < b.tag; });
    const std::uint32_t at = static_cast<std::uint32_t>(out_.size());
    const std::uint32_t values_at = at + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
    out_.resize(values_at, 0);
    Editor ed(out_, le_);
    ed.u16(at, static_cast<std::uint32_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const NewEntry& e = entries[i];
      const std::uint32_t ea = at + 2 + 12 * static_cast<std::uint32_t>(i);
      Editor(out_, le_).u16(ea, e.tag);
      Editor(out_, le_).u16(ea + 2, e.type);
      Editor(out_, le_).u32(ea + 4, e.count);
      if (e.value.size() <= 4) {
        std::copy(e.value.begin(), e.value.end(), out_.begin() + ea + 8);
      } else {
        const std::uint32_t va = static_cast<std::uint32_t>(out_.size());
        out_.insert(out_.end(), e.value.begin(), e.value.end());
        if (out_.size() % 2) out_.push_back(0);
        Editor(out_, le_).u32(ea + 8, va);
      }
      if (e.tag == kExifIfd || e.tag == kGpsIfd) pointer_at.emplace_back(e.tag, ea + 8);
    }
    return at;
  }
  void patch(std::uint32_t at, std::uint32_t v) { Editor(out_, le_).u32(at, v); }
  Bytes take() { return std::move(out_); }

 private:
  bool le_;
  Bytes out_;
};

std::vector<NewEntry> copy_entries(std::span<const std::uint8_t> file, const Ifd& ifd, bool (*keep)(std::uint16_t)) {
  std::vector<NewEntry> out;
  for (const Entry& e : ifd.entries) {
    if (!e.sized || !keep(e.tag)) continue;
    NewEntry n{e.tag, e.type, e.count, {}};
    n.value.assign(file.begin() + e.value_at, file.begin() + e.value_at + e.value_len);
    out.push_back(std::move(n));
  }
  return out;
}

bool descriptive(std::uint16_t tag) {
  switch (tag) {
    case 0x010E:  // ImageDescription
    case 0x010F:  // Make
    case 0x0110:  // Model
    case kOrientation:
    case 0x011A:  // XResolution
    case 0x011B:  // YResolution
    case 0x0128:  // ResolutionUnit
    case 0x0131:  // Software
    case 0x0132:  // DateTime
    case 0x013B:  // Artist
    case 0x8298:  // Copyright
      return true;
    default:
      return false;
  }
}
bool all_but_interop(std::uint16_t tag) { return tag != kInteropIfd; }
bool any(std::uint16_t) { return true; }

}  // namespace

Result<TiffBlocks> from_tiff_file(std::span<const std::uint8_t> file) {
  Tiff t(file);
  if (!t.header()) return fail("not a TIFF structure");
  auto ifd0 = t.ifd(t.first_ifd());
  if (!ifd0) return fail("damaged first IFD");
  TiffBlocks blocks;
  if (const Entry* e = ifd0->find(kXmp); e && e->sized && (e->type == 1 || e->type == 7) && e->value_len <= kMaxBlock)
    blocks.xmp.assign(file.begin() + e->value_at, file.begin() + e->value_at + e->value_len);
  if (const Entry* e = ifd0->find(kIptc); e && e->sized && e->value_len <= kMaxBlock)
    blocks.iptc.assign(file.begin() + e->value_at, file.begin() + e->value_at + e->value_len);

  std::vector<std::pair<std::uint16_t, std::uint32_t>> pointers;
  auto entries = copy_entries(file, *ifd0, descriptive);
  std::optional<Ifd> exif_ifd, gps;
  if (const auto at = t.pointer(*ifd0, kExifIfd); at && *at != ifd0->offset) {
    if (auto ifd = t.ifd(*at)) exif_ifd = std::move(*ifd);
    else return fail("damaged EXIF IFD");
  }
  if (const auto at = t.pointer(*ifd0, kGpsIfd); at && *at != ifd0->offset) {
    if (auto ifd = t.ifd(*at)) gps = std::move(*ifd);
    else return fail("damaged GPS IFD");
  }
  if (entries.empty() && !exif_ifd && !gps) return blocks;
  if (exif_ifd) entries.push_back({kExifIfd, kLong, 1, Bytes(4, 0)});
  if (gps) entries.push_back({kGpsIfd, kLong, 1, Bytes(4, 0)});

  Builder b(t.little_endian());
  b.ifd(std::move(entries), pointers);
  for (const auto& [tag, at] : pointers) {
    const Ifd& src = tag == kExifIfd ? *exif_ifd : *gps;
    std::vector<std::pair<std::uint16_t, std::uint32_t>> none;
    const std::uint32_t where = b.ifd(copy_entries(file, src, tag == kExifIfd ? all_but_interop : any), none);
    b.patch(at, where);
  }
  blocks.exif = b.take();
  return blocks;
}

}  // namespace metadata::exif
