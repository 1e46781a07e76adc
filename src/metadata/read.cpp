// Finding the metadata blocks in a source's container. Every length is checked against what
// remains before it is used; a block we cannot make out is left behind with a note.
#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "image/decoders/bytes.hpp"
#include "metadata/exif.hpp"
#include "metadata/metadata.hpp"

namespace metadata {

namespace {

using Bytes = std::vector<std::uint8_t>;
using Span = std::span<const std::uint8_t>;
using image::decoders::bytes::be16;
using image::decoders::bytes::be32;
using image::decoders::bytes::fits;
using image::decoders::bytes::le32;

// The lengths are spelled out because a view built from the bare literal would stop at the first
// NUL, and the NULs are part of what is matched.
constexpr std::string_view kExifHeader("Exif\0\0", 6);
constexpr std::string_view kXmpHeader("http://ns.adobe.com/xap/1.0/\0", 29);
constexpr std::string_view kPhotoshopHeader("Photoshop 3.0\0", 14);

bool starts_with(Span s, std::string_view prefix) {
  return s.size() >= prefix.size() && std::memcmp(s.data(), prefix.data(), prefix.size()) == 0;
}

// Some writers put "Exif\0\0" in front of blocks that should start at the TIFF header.
Bytes exif_from(Span s) {
  if (starts_with(s, kExifHeader)) s = s.subspan(kExifHeader.size());
  if (s.size() > kMaxBlock) return {};
  return Bytes(s.begin(), s.end());
}

std::string text_from(Span s) {
  if (s.size() > kMaxBlock) return {};
  return std::string(s.begin(), s.end());
}

// The IPTC resource (0x0404) of a Photoshop image-resource block.
Bytes iptc_from_resources(Span s) {
  std::size_t at = 0;
  // Twelve bytes is the smallest resource header: signature 4, id 2, an empty name padded to 2,
  // data length 4.
  while (at + 12 <= s.size() && std::memcmp(&s[at], "8BIM", 4) == 0) {
    const std::uint16_t id = be16(&s[at + 4]);
    // The name is a length byte plus its characters, padded to an even total: an empty name takes
    // 1, rounded up to 2 bytes; one of 4 characters takes 5, rounded up to 6.
    std::size_t name = 1 + s[at + 6];
    name += name % 2;
    if (!fits(s.size(), at + 6, name + 4)) break;
    const std::uint32_t len = be32(&s[at + 6 + name]);
    const std::size_t data = at + 6 + name + 4;
    if (!fits(s.size(), data, len)) break;
    if (id == 0x0404) return Bytes(s.begin() + data, s.begin() + data + len);
    at = data + len + len % 2;
  }
  return {};
}

// Walks the marker segments from just after SOI. The first non-empty block of each kind wins, and
// a broken segment ends the walk with whatever was found so far.
void read_jpeg(Span f, Metadata& m) {
  std::size_t at = 2;
  while (at + 4 <= f.size()) {
    if (f[at] != 0xFF) return;
    const std::uint8_t marker = f[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    // These markers stand alone without a length field; reading one here would take the next
    // marker for a length.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return;  // image data: no metadata beyond
    const std::uint16_t len = be16(&f[at + 2]);
    // The length counts its own two bytes, hence the lower limit. With len 8 the body is 6 bytes
    // and the next marker lies 10 bytes on.
    if (len < 2 || !fits(f.size(), at + 2, len)) return;
    const Span body = f.subspan(at + 4, len - 2u);
    if (marker == 0xE1 && m.exif.empty() && starts_with(body, kExifHeader)) m.exif = exif_from(body);
    else if (marker == 0xE1 && m.xmp.empty() && starts_with(body, kXmpHeader))
      m.xmp = text_from(body.subspan(kXmpHeader.size()));
    else if (marker == 0xED && m.iptc.empty() && starts_with(body, kPhotoshopHeader))
      m.iptc = iptc_from_resources(body.subspan(kPhotoshopHeader.size()));
    at += 2u + len;
  }
}

// A zlib stream does not state its output size, so the buffer starts at four times the input, at
// least 4096 bytes, and doubles while the decompressor reports too little space. An input of
// 10,000 bytes tries 40,000, then 80,000, and so on up to kMaxBlock. Output that would need more
// counts as a failure, which bounds the memory a small chunk can claim.
std::optional<Bytes> inflate(Span z) {
  std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> d(libdeflate_alloc_decompressor(),
                                                                                   libdeflate_free_decompressor);
  if (!d) return std::nullopt;
  for (std::size_t cap = std::max<std::size_t>(4096, z.size() * 4);; cap *= 2) {
    cap = std::min(cap, kMaxBlock);
    Bytes out(cap);
    std::size_t n = 0;
    const auto r = libdeflate_zlib_decompress(d.get(), z.data(), z.size(), out.data(), out.size(), &n);
    if (r == LIBDEFLATE_SUCCESS) {
      out.resize(n);
      return out;
    }
    if (r != LIBDEFLATE_INSUFFICIENT_SPACE || cap == kMaxBlock) return std::nullopt;
  }
}

// ImageMagick's text form: "\n{kind}\n{spaces}{length}\n{hex digits with newlines}".
std::optional<Bytes> raw_profile(Span text) {
  std::string_view s(reinterpret_cast<const char*>(text.data()), text.size());
  std::size_t at = s.find('\n', 1);
  if (s.empty() || s[0] != '\n' || at == std::string_view::npos) return std::nullopt;
  ++at;
  while (at < s.size() && s[at] == ' ') ++at;
  std::size_t length = 0;
  while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
    length = length * 10 + static_cast<std::size_t>(s[at++] - '0');
    // Tested after each digit, so a long run of digits is refused before the number can overflow,
    // and the reserve below stays bounded.
    if (length > kMaxBlock) return std::nullopt;
  }
  Bytes out;
  out.reserve(length);
  // Holds the first digit of a pair, or -1 between pairs. Anything that is not a hex digit is
  // skipped, even in the middle of a pair, so "4d4", a newline and "d" give 0x4D, 0x4D.
  int high = -1;
  for (; at < s.size() && out.size() < length; ++at) {
    const char c = s[at];
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    if (high < 0) high = v;
    else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  // Text that runs out early or ends on half a byte falls short of the declared length. Digits
  // beyond that length are ignored.
  if (out.size() != length) return std::nullopt;
  return out;
}

// Takes the body of one text chunk: a keyword ended by NUL, then data laid out according to the
// type. iTXt is used for XMP alone, the other two for raw profiles, whose keyword ends in the kind
// of block.
void read_png_text(std::string_view type, Span body, Metadata& m) {
  const auto nul = std::find(body.begin(), body.end(), std::uint8_t{0});
  if (nul == body.end()) return;
  const std::string_view keyword(reinterpret_cast<const char*>(body.data()), static_cast<std::size_t>(nul - body.begin()));
  Span rest = body.subspan(keyword.size() + 1);
  std::optional<Bytes> text;
  if (type == "iTXt") {
    if (keyword != "XML:com.adobe.xmp" || !m.xmp.empty() || rest.size() < 2) return;
    const bool compressed = rest[0] != 0;
    rest = rest.subspan(2);
    for (int field = 0; field < 2; ++field) {  // language tag, translated keyword
      const auto end = std::find(rest.begin(), rest.end(), std::uint8_t{0});
      if (end == rest.end()) return;
      rest = rest.subspan(static_cast<std::size_t>(end - rest.begin()) + 1);
    }
    text = compressed ? inflate(rest) : Bytes(rest.begin(), rest.end());
    if (!text) return note_dropped("XMP", "damaged iTXt chunk");
    m.xmp = text_from(*text);
    return;
  }
  if (!keyword.starts_with("Raw profile type ")) return;
  const std::string_view kind = keyword.substr(17);
  if (type == "zTXt") {
    if (rest.empty() || rest[0] != 0) return;
    text = inflate(rest.subspan(1));
  } else {
    text = Bytes(rest.begin(), rest.end());
  }
  const auto decoded = text ? raw_profile(*text) : std::nullopt;
  if ((kind == "exif" || kind == "APP1") && m.exif.empty()) {
    if (!decoded) return note_dropped("EXIF", "damaged " + std::string(keyword) + " text");
    m.exif = exif_from(*decoded);
  } else if (kind == "xmp" && m.xmp.empty() && decoded) {
    m.xmp = text_from(*decoded);
  } else if ((kind == "iptc" || kind == "8bim") && m.iptc.empty() && decoded) {
    // Either a Photoshop resource block or bare datasets.
    Span d(*decoded);
    if (starts_with(d, kPhotoshopHeader)) d = d.subspan(kPhotoshopHeader.size());
    m.iptc = starts_with(d, "8BIM") ? iptc_from_resources(d) : Bytes(d.begin(), d.end());
  }
}

// Each chunk is length, type, body and CRC, so it takes 12 bytes beyond its body. As in the other
// readers, a slot already filled is not overwritten.
void read_png(Span f, Metadata& m) {
  std::size_t at = 8;
  while (fits(f.size(), at, 12)) {
    const std::uint32_t len = be32(&f[at]);
    const std::string_view type(reinterpret_cast<const char*>(&f[at + 4]), 4);
    if (!fits(f.size(), at + 8, std::uint64_t{len} + 4)) return;
    const Span body = f.subspan(at + 8, len);
    if (type == "eXIf" && m.exif.empty()) m.exif = exif_from(body);
    else if (type == "iTXt" || type == "tEXt" || type == "zTXt") read_png_text(type, body, m);
    else if (type == "IEND") return;
    at += 12u + len;
  }
}

void read_webp(Span f, Metadata& m) {
  std::size_t at = 12;
  while (fits(f.size(), at, 8)) {
    const std::string_view type(reinterpret_cast<const char*>(&f[at]), 4);
    const std::uint32_t len = le32(&f[at + 4]);
    if (!fits(f.size(), at + 8, len)) return;
    const Span body = f.subspan(at + 8, len);
    if (type == "EXIF" && m.exif.empty()) m.exif = exif_from(body);
    else if (type == "XMP " && m.xmp.empty()) m.xmp = text_from(body);
    // RIFF pads odd chunks to an even length without counting the pad: len 5 moves on by 8 + 5 + 1
    // = 14 bytes.
    at += 8u + len + (len & 1u);
  }
}

// ISO base media boxes (AVIF, HEIF): size, type, payload; 64-bit sizes; size 0 runs to the end.
struct Box {
  std::string_view type;
  Span body;
};

// Reads one box and moves at past it; on failure at stays put. A size smaller than the header is
// refused, so each success moves on by at least 8 bytes and the callers' loops come to an end. The
// size includes the header: a box of size 20 with the short header has a body of 12 bytes.
std::optional<Box> box_at(Span s, std::size_t& at) {
  if (!fits(s.size(), at, 8)) return std::nullopt;
  std::uint64_t size = be32(&s[at]);
  std::size_t header = 8;
  const std::string_view type(reinterpret_cast<const char*>(&s[at + 4]), 4);
  if (size == 1) {
    if (!fits(s.size(), at, 16)) return std::nullopt;
    size = std::uint64_t{be32(&s[at + 8])} << 32 | be32(&s[at + 12]);
    header = 16;
  } else if (size == 0) {
    size = s.size() - at;
  }
  if (size < header || !fits(s.size(), at, size)) return std::nullopt;
  Box b{type, s.subspan(at + header, size - header)};
  at += size;
  return b;
}

std::optional<Box> child(Span s, std::string_view type) {
  std::size_t at = 0;
  while (auto b = box_at(s, at))
    if (b->type == type) return b;
  return std::nullopt;
}

// A big-endian number of 0, 4 or 8 bytes (the iloc field sizes).
bool read_sized(Span s, std::size_t& at, unsigned bytes, std::uint64_t& v) {
  // A size of 0 means the field is absent: v becomes 0 and at does not move.
  if (bytes != 0 && bytes != 4 && bytes != 8) return false;
  if (!fits(s.size(), at, bytes)) return false;
  v = 0;
  for (unsigned i = 0; i < bytes; ++i) v = v << 8 | s[at + i];
  at += bytes;
  return true;
}

struct Item {
  std::uint32_t id = 0;
  std::string_view type;          // "Exif", "mime", ...
  std::string_view content_type;  // for mime items
};

// Collects the ids of the wanted items from iinf, then finds their bytes through iloc. An iloc
// entry does not state its own length, so entries are parsed in full whether wanted or not, and
// one that cannot be parsed ends the search.
void read_isobmff(Span f, Metadata& m) {
  std::size_t at = 0;
  std::optional<Box> meta;
  while (auto b = box_at(f, at))
    if (b->type == "meta") {
      meta = b;
      break;
    }
  if (!meta || meta->body.size() < 4) return;
  const Span mb = meta->body.subspan(4);  // full box: version and flags

  std::vector<Item> items;
  if (auto iinf = child(mb, "iinf"); iinf && iinf->body.size() >= 6) {
    // After 4 bytes of version and flags the entry count takes 2 bytes in version 0 and 4 in later
    // ones. The count is not used; the loop runs until no further box can be read.
    const std::size_t header = iinf->body[0] == 0 ? 6 : 8;
    std::size_t p = header;
    while (auto infe = box_at(iinf->body, p)) {
      if (infe->type != "infe" || infe->body.size() < 4) continue;
      const std::uint8_t version = infe->body[0];
      if (version < 2) continue;
      Span e = infe->body.subspan(4);
      Item it;
      std::size_t q = 0;
      if (version == 2) {
        if (e.size() < 8) continue;
        it.id = be16(&e[0]);
        q = 4;
      } else {
        if (e.size() < 10) continue;
        it.id = be32(&e[0]);
        q = 6;
      }
      it.type = std::string_view(reinterpret_cast<const char*>(&e[q]), 4);
      q += 4;
      // The item name comes first, and for a mime item the content type is the string after it.
      // Without a closing NUL it runs to the end of the entry.
      const auto name_end = std::find(e.begin() + static_cast<std::ptrdiff_t>(q), e.end(), std::uint8_t{0});
      if (it.type == "mime" && name_end != e.end()) {
        const std::size_t ct = static_cast<std::size_t>(name_end - e.begin()) + 1;
        const auto ct_end = std::find(e.begin() + static_cast<std::ptrdiff_t>(ct), e.end(), std::uint8_t{0});
        it.content_type = std::string_view(reinterpret_cast<const char*>(e.data()) + ct,
                                           static_cast<std::size_t>(ct_end - e.begin()) - ct);
      }
      if (it.type == "Exif" || (it.type == "mime" && it.content_type == "application/rdf+xml")) items.push_back(it);
    }
  }
  if (items.empty()) return;
  const auto iloc = child(mb, "iloc");
  if (!iloc || iloc->body.size() < 8) return;
  const Span l = iloc->body;
  const std::uint8_t version = l[0];
  // Two sizes share each byte: 0x44 in l[4] means 4-byte offsets and 4-byte lengths. The index
  // size exists from version 1 on.
  const unsigned offset_size = l[4] >> 4, length_size = l[4] & 15, base_size = l[5] >> 4;
  const unsigned index_size = version >= 1 ? (l[5] & 15) : 0;
  std::size_t p = 6;
  std::uint64_t count = 0;
  if (version < 2) {
    if (!fits(l.size(), p, 2)) return;
    count = be16(&l[p]);
    p += 2;
  } else if (!read_sized(l, p, 4, count)) {
    return;
  }
  const auto idat = child(mb, "idat");
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t id = 0, method = 0, base = 0, extents = 0, dref = 0;
    if (version < 2) {
      if (!fits(l.size(), p, 2)) return;
      id = be16(&l[p]);
      p += 2;
    } else if (!read_sized(l, p, 4, id)) {
      return;
    }
    if (version >= 1) {
      if (!fits(l.size(), p, 2)) return;
      method = be16(&l[p]) & 15;
      p += 2;
    }
    if (!fits(l.size(), p, 2)) return;
    dref = be16(&l[p]);
    p += 2;
    if (!read_sized(l, p, base_size, base) || !fits(l.size(), p, 2)) return;
    extents = be16(&l[p]);
    p += 2;
    Bytes data;
    // Method 0 counts offsets from the start of the file, method 1 from the body of idat. Other
    // methods and nonzero data references are not followed.
    bool usable = dref == 0 && method <= 1 && (method == 0 || idat);
    const Span source = method == 1 && idat ? idat->body : f;
    for (std::uint64_t e = 0; e < extents; ++e) {
      std::uint64_t index = 0, off = 0, len = 0;
      if (!read_sized(l, p, index_size, index) || !read_sized(l, p, offset_size, off) ||
          !read_sized(l, p, length_size, len))
        return;
      // A length of 0 means the rest of the source: with 1000 bytes and an offset of 900 it
      // becomes 100. For an offset past the end, the min makes it 0 instead of letting the
      // subtraction wrap.
      if (len == 0) len = source.size() - std::min<std::uint64_t>(source.size(), base + off);
      if (!usable || base + off < base || !fits(source.size(), base + off, len) || data.size() + len > kMaxBlock) {
        // One bad extent spoils the whole item, but the loop goes on so that p still arrives at
        // the next item's entry.
        usable = false;
        continue;
      }
      data.insert(data.end(), source.begin() + static_cast<std::ptrdiff_t>(base + off),
                  source.begin() + static_cast<std::ptrdiff_t>(base + off + len));
    }
    for (const Item& it : items) {
      if (it.id != id) continue;
      if (!usable) {
        note_dropped(it.type == "Exif" ? "EXIF" : "XMP", "item data outside the file");
      } else if (it.type == "Exif" && m.exif.empty()) {
        // The payload starts with the offset of the TIFF header after this field.
        if (data.size() < 4 || !fits(data.size(), 4, be32(data.data())))
          note_dropped("EXIF", "damaged Exif item");
        else
          m.exif = exif_from(Span(data).subspan(4 + be32(data.data())));
      } else if (it.type == "mime" && m.xmp.empty()) {
        m.xmp = text_from(data);
      }
    }
  }
}

// m arrives empty from read(), so an error leaves all three blocks empty, and on success they can
// be moved in without asking what is already there.
void read_tiff(Span f, Metadata& m) {
  auto blocks = exif::from_tiff_file(f);
  if (!blocks) return note_dropped("EXIF", blocks.error());
  m.exif = std::move(blocks->exif);
  m.xmp = std::move(blocks->xmp);
  m.iptc = std::move(blocks->iptc);
}

}  // namespace

// Relies on the caller's format detection: the JPEG, PNG and WebP readers step over the signature
// (2, 8 and 12 bytes) without checking it. Blocks come back as found, and one that was not found
// stays empty; rewrite() is what fits them to the output.
Metadata read(image::SourceFormat format, std::span<const std::uint8_t> file) {
  Metadata m;
  switch (format) {
    case image::SourceFormat::Jpeg: read_jpeg(file, m); break;
    case image::SourceFormat::Png: read_png(file, m); break;
    case image::SourceFormat::WebP: read_webp(file, m); break;
    case image::SourceFormat::Tiff: read_tiff(file, m); break;
    case image::SourceFormat::Avif:
    case image::SourceFormat::Heif: read_isobmff(file, m); break;
    default: break;
  }
  return m;
}

}  // namespace metadata
