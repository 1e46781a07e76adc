// Writing the blocks into an encoded file. The encoders' output has a shape we know (ours),
// so each format's insertion reads only what it needs and leaves the rest as it is.
#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "image/decoders/bytes.hpp"
#include "metadata/metadata.hpp"

namespace metadata {

namespace {

using Bytes = std::vector<std::uint8_t>;
using image::decoders::bytes::be16;
using image::decoders::bytes::be32;
using image::decoders::bytes::fits;
using image::decoders::bytes::le32;

void append(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }
void append(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }
void be16_to(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void be32_to(Bytes& out, std::uint32_t v) {
  be16_to(out, v >> 16);
  be16_to(out, v & 0xFFFF);
}
void le32_to(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Overwrites bytes that must already exist; unlike the appending helpers it never grows the
// buffer.
void le24_at(Bytes& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 3; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void be32_at(Bytes& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// ---- JPEG: APP segments after SOI and the JFIF APP0.

Bytes embed_jpeg(Bytes in, const Metadata& m) {
  if (in.size() < 4 || in[0] != 0xFF || in[1] != 0xD8) return in;
  std::size_t at = 2;
  // JFIF expects its APP0 directly after SOI, so the new segments go behind it. The length counts
  // its own two bytes but not the marker: a length of 16 puts the insertion point at 4 + 16 = 20.
  if (in[2] == 0xFF && in[3] == 0xE0 && in.size() >= 6) {
    const std::size_t len = be16(&in[4]);
    if (fits(in.size(), 4, len)) at = 4 + len;
  }
  Bytes segs;
  auto segment = [&](std::uint8_t marker, std::string_view header, const Bytes& body, const char* name) {
    // The 16-bit length covers itself, the header and the body, so with its 29-byte header XMP may
    // have at most 65535 - 2 - 29 = 65504 bytes. A block over the limit is dropped alone; the
    // others are still written.
    const std::size_t len = 2 + header.size() + body.size();
    if (len > 0xFFFF) return note_dropped(name, "too large for a JPEG segment");
    segs.push_back(0xFF);
    segs.push_back(marker);
    be16_to(segs, static_cast<std::uint32_t>(len));
    append(segs, header);
    append(segs, body);
  };
  // The explicit lengths keep the NUL bytes that belong to these headers; a plain C string would
  // stop at the first.
  if (!m.exif.empty()) segment(0xE1, std::string_view("Exif\0\0", 6), m.exif, "EXIF");
  if (!m.xmp.empty())
    segment(0xE1, std::string_view("http://ns.adobe.com/xap/1.0/\0", 29), Bytes(m.xmp.begin(), m.xmp.end()), "XMP");
  // IPTC travels inside a Photoshop image resource: signature, resource number, name, 32-bit
  // length, data. The length leaves out the pad byte that makes the data even.
  if (!m.iptc.empty()) {
    Bytes res;
    append(res, "8BIM");
    be16_to(res, 0x0404);
    be16_to(res, 0);  // empty name, padded to even
    be32_to(res, static_cast<std::uint32_t>(std::min<std::size_t>(m.iptc.size(), 0xFFFFFFFF)));
    append(res, m.iptc);
    if (res.size() % 2) res.push_back(0);
    segment(0xED, std::string_view("Photoshop 3.0\0", 14), res, "IPTC");
  }
  in.insert(in.begin() + static_cast<std::ptrdiff_t>(at), segs.begin(), segs.end());
  return in;
}

// ---- PNG: eXIf and iTXt before the first IDAT.

void png_chunk(Bytes& out, std::string_view type, const Bytes& body) {
  // The length counts the body alone, while the CRC covers type and body but not the length, hence
  // crc_from is taken after the length is written.
  be32_to(out, static_cast<std::uint32_t>(body.size()));
  const std::size_t crc_from = out.size();
  append(out, type);
  append(out, body);
  be32_to(out, libdeflate_crc32(0, &out[crc_from], out.size() - crc_from));
}

// Walks the chunks from behind the 8-byte signature and stops with `at` on the length field of the
// first IDAT. If a chunk runs past the end or no IDAT turns up, the input comes back unchanged.
// IPTC is not written here.
Bytes embed_png(Bytes in, const Metadata& m) {
  std::size_t at = 8;
  // 12 bytes are the least a chunk takes: length, type and CRC around an empty body.
  while (fits(in.size(), at, 12)) {
    const std::uint32_t len = be32(&in[at]);
    if (std::memcmp(&in[at + 4], "IDAT", 4) == 0) break;
    if (!fits(in.size(), at + 12, len)) return in;
    at += 12u + len;
  }
  if (!fits(in.size(), at, 12)) return in;
  Bytes chunks;
  if (!m.exif.empty()) png_chunk(chunks, "eXIf", m.exif);
  if (!m.xmp.empty()) {
    // The 17-character keyword is followed by five zeros: its terminator, the compression flag,
    // the compression method, and the terminators of an empty language tag and an empty translated
    // keyword.
    Bytes body;
    append(body, std::string_view("XML:com.adobe.xmp\0\0\0\0\0", 22));  // uncompressed, no language
    append(body, m.xmp);
    png_chunk(chunks, "iTXt", body);
  }
  in.insert(in.begin() + static_cast<std::ptrdiff_t>(at), chunks.begin(), chunks.end());
  return in;
}

// ---- WebP: EXIF and XMP chunks at the end, announced by VP8X.

constexpr std::uint8_t kVp8xAlpha = 0x10, kVp8xExif = 0x08, kVp8xXmp = 0x04;

Bytes embed_webp(Bytes in, const Metadata& m) {
  if (m.exif.empty() && m.xmp.empty()) return in;
  // 20 bytes hold the RIFF header (12) and the first chunk's header (8), which are read below
  // without further checks.
  if (in.size() < 20 || std::memcmp(in.data(), "RIFF", 4) != 0 || std::memcmp(&in[8], "WEBP", 4) != 0) return in;
  std::uint8_t flags = (m.exif.empty() ? 0 : kVp8xExif) | (m.xmp.empty() ? 0 : kVp8xXmp);
  const std::uint32_t first_len = le32(&in[16]);
  if (std::memcmp(&in[12], "VP8X", 4) == 0) {
    if (first_len < 10 || in.size() < 30) return in;
    // OR keeps the flags the encoder set, such as alpha or animation.
    in[20] |= flags;
  } else {
    // A simple file: its canvas comes from the bitstream's own header.
    std::uint32_t w = 0, h = 0;
    // The lossy payload starts at 20 with a 3-byte frame tag and a 3-byte start code, so the sizes
    // are at 26 and 28. Their top two bits are a scaling hint and are masked off.
    if (std::memcmp(&in[12], "VP8 ", 4) == 0 && in.size() >= 30) {
      w = image::decoders::bytes::le16(&in[26]) & 0x3FFF;
      h = image::decoders::bytes::le16(&in[28]) & 0x3FFF;
    } else if (std::memcmp(&in[12], "VP8L", 4) == 0 && in.size() >= 25 && in[20] == 0x2F) {
      // Lossless packs width - 1 and height - 1 in 14 bits each, then an alpha bit: 640x480 is
      // stored as 639 and 479. The alpha bit has to be repeated in VP8X.
      const std::uint32_t bits = le32(&in[21]);
      w = (bits & 0x3FFF) + 1;
      h = ((bits >> 14) & 0x3FFF) + 1;
      if (bits >> 28 & 1) flags |= kVp8xAlpha;
    }
    // Still zero when the first chunk is neither kind or is too short; without a canvas size no
    // VP8X can be written.
    if (w == 0 || h == 0) return in;
    Bytes vp8x;
    append(vp8x, "VP8X");
    le32_to(vp8x, 10);
    vp8x.push_back(flags);
    // Three reserved bytes and two 24-bit sizes. With the 8-byte chunk header and the flags before
    // them, width - 1 lands at 12 and height - 1 at 15.
    vp8x.insert(vp8x.end(), 3 + 6, 0);
    le24_at(vp8x, 12, w - 1);
    le24_at(vp8x, 15, h - 1);
    // VP8X must be the first chunk, directly after the 12-byte RIFF header.
    in.insert(in.begin() + 12, vp8x.begin(), vp8x.end());
  }
  auto chunk = [&](std::string_view type, const Bytes& body) {
    append(in, type);
    le32_to(in, static_cast<std::uint32_t>(body.size()));
    append(in, body);
    if (body.size() % 2) in.push_back(0);
  };
  if (!m.exif.empty()) chunk("EXIF", m.exif);
  if (!m.xmp.empty()) chunk("XMP ", Bytes(m.xmp.begin(), m.xmp.end()));
  // Taken last, when all chunks are in place; the RIFF size leaves out its own 8-byte header.
  const std::uint32_t riff = static_cast<std::uint32_t>(in.size() - 8);
  for (int i = 0; i < 4; ++i) in[4 + i] = static_cast<std::uint8_t>(riff >> (8 * i));
  return in;
}

// ---- AVIF: Exif and XMP items in a second mdat, described in meta. Our container writer's
// shape is expected (32-bit box sizes, iloc version 0 with 4-byte offsets and lengths and no
// base offset, iinf and iref version 0); anything else is left as it is.

struct Box {
  // `type` points into the scanned buffer, so a Box is valid only while that buffer is neither
  // changed nor moved.
  std::size_t start, size;
  std::string_view type;
};

// All or nothing: a box that overruns the range, a size below 8 (which includes the special values
// 0 and 1) or leftover bytes at the end give an empty list, which callers see as a box not found.
std::vector<Box> boxes(const Bytes& b, std::size_t from, std::size_t to) {
  std::vector<Box> out;
  while (from + 8 <= to) {
    const std::uint32_t size = be32(&b[from]);
    if (size < 8 || size > to - from) return {};
    out.push_back({from, size, std::string_view(reinterpret_cast<const char*>(&b[from + 4]), 4)});
    from += size;
  }
  return from == to ? out : std::vector<Box>{};
}

// The result points into `list`, which must outlive it; embed_avif also compares these addresses
// to recognise a box.
const Box* find(const std::vector<Box>& list, std::string_view type) {
  for (const Box& b : list)
    if (b.type == type) return &b;
  return nullptr;
}

// Builds a new file in `out` while `in` stays intact, because the boxes refer to it and it is the
// fallback result. The order matters: meta is rebuilt with placeholder offsets, old offsets are
// shifted once its growth is known, the rest is copied, and the payloads are appended with their
// offsets filled in.
Bytes embed_avif(Bytes in, const Metadata& m) {
  const auto top = boxes(in, 0, in.size());
  const Box* meta = find(top, "meta");
  if (!meta) return in;
  // meta has 4 bytes of version and flags after its 8-byte header, so its children start at 12.
  const auto kids = boxes(in, meta->start + 12, meta->start + meta->size);
  const Box* iloc = find(kids, "iloc");
  const Box* iinf = find(kids, "iinf");
  const Box* pitm = find(kids, "pitm");
  const Box* iref = find(kids, "iref");
  // The minimum sizes cover the fixed fields read below, up to the item counts and the primary
  // item's ID.
  if (!iloc || !iinf || !pitm || iloc->size < 16 || pitm->size < 14 || iinf->size < 14 || (iref && iref->size < 12) ||
      in[iloc->start + 8] != 0 ||
      in[iloc->start + 12] != 0x44 || in[iloc->start + 13] != 0 || in[iinf->start + 8] != 0 ||
      (iref && in[iref->start + 8] != 0)) {
    note_dropped("EXIF and XMP", "unexpected AVIF layout");
    return in;
  }
  const std::uint16_t primary = be16(&in[pitm->start + 12]);
  const std::uint16_t old_items = be16(&in[iloc->start + 14]);
  // With one extent an item takes 14 bytes: ID 2, data reference 2, extent count 2, offset 4,
  // length 4. One item makes 30. The fixed stride used below depends on this.
  if (iloc->size != 16u + 14u * old_items) return in;
  const std::uint16_t old_infos = be16(&in[iinf->start + 12]);

  struct NewItem {
    std::uint16_t id;
    bool xmp;
    Bytes payload;
  };
  std::vector<NewItem> add;
  // New IDs begin above the highest one in iloc: after items 1 and 2, EXIF gets 3 and XMP 4.
  std::uint16_t next_id = 1;
  for (std::uint16_t i = 0; i < old_items; ++i)
    next_id = std::max<std::uint16_t>(next_id, be16(&in[iloc->start + 16 + 14 * i]) + 1);
  if (!m.exif.empty()) {
    Bytes p(4, 0);  // the TIFF header follows at once
    append(p, m.exif);
    add.push_back({next_id++, false, std::move(p)});
  }
  if (!m.xmp.empty()) add.push_back({next_id++, true, Bytes(m.xmp.begin(), m.xmp.end())});

  Bytes out(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(meta->start + 12));
  // Positions of offset fields within `out`, kept as indices because the buffer reallocates as it
  // grows.
  std::vector<std::size_t> old_offsets_at, new_offsets_at;
  for (const Box& k : kids) {
    if (&k == iloc) {
      const std::size_t start = out.size();
      out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(k.start), in.begin() + static_cast<std::ptrdiff_t>(k.start + k.size));
      // The extent offset follows the item's first three 16-bit fields, hence + 6.
      for (std::uint16_t i = 0; i < old_items; ++i) old_offsets_at.push_back(start + 16 + 14 * i + 6);
      out[start + 14] = static_cast<std::uint8_t>((old_items + add.size()) >> 8);
      out[start + 15] = static_cast<std::uint8_t>(old_items + add.size());
      for (const NewItem& a : add) {
        be16_to(out, a.id);
        be16_to(out, 0);  // this file
        be16_to(out, 1);  // one extent
        // The payload's place is unknown until meta is complete, so a zero holds the field until
        // the mdat is written.
        new_offsets_at.push_back(out.size());
        be32_to(out, 0);
        be32_to(out, static_cast<std::uint32_t>(a.payload.size()));
      }
      be32_at(out, start, static_cast<std::uint32_t>(out.size() - start));
    } else if (&k == iinf) {
      const std::size_t start = out.size();
      out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(k.start), in.begin() + static_cast<std::ptrdiff_t>(k.start + k.size));
      out[start + 12] = static_cast<std::uint8_t>((old_infos + add.size()) >> 8);
      out[start + 13] = static_cast<std::uint8_t>(old_infos + add.size());
      for (const NewItem& a : add) {
        const std::size_t infe = out.size();
        be32_to(out, 0);
        append(out, "infe");
        // Version 2 in the top byte, the infe form with a 16-bit ID and a four-character item
        // type.
        be32_to(out, 2u << 24);
        be16_to(out, a.id);
        be16_to(out, 0);
        append(out, a.xmp ? "mime" : "Exif");
        out.push_back(0);  // no name
        if (a.xmp) append(out, std::string_view("application/rdf+xml\0", 20));
        be32_at(out, infe, static_cast<std::uint32_t>(out.size() - infe));
      }
      be32_at(out, start, static_cast<std::uint32_t>(out.size() - start));
    } else if (&k == iref) {
      const std::size_t start = out.size();
      out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(k.start), in.begin() + static_cast<std::ptrdiff_t>(k.start + k.size));
      for (const NewItem& a : add) {
        // "cdsc" says that the new item describes the primary one: size 4, type 4, from-ID 2,
        // count 1 in 2 bytes, to-ID 2, together 14.
        be32_to(out, 14);
        append(out, "cdsc");
        be16_to(out, a.id);
        be16_to(out, 1);
        be16_to(out, primary);
      }
      be32_at(out, start, static_cast<std::uint32_t>(out.size() - start));
    } else {
      out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(k.start), in.begin() + static_cast<std::ptrdiff_t>(k.start + k.size));
    }
  }
  // Without an iref to extend, a new one closes meta: 12 bytes of header plus 14 for each item, so
  // 40 for two.
  if (!iref) {
    const std::size_t start = out.size();
    be32_to(out, 0);
    append(out, "iref");
    be32_to(out, 0);
    for (const NewItem& a : add) {
      be32_to(out, 14);
      append(out, "cdsc");
      be16_to(out, a.id);
      be16_to(out, 1);
      be16_to(out, primary);
    }
    be32_at(out, start, static_cast<std::uint32_t>(out.size() - start));
  }
  be32_at(out, meta->start, static_cast<std::uint32_t>(out.size() - meta->start));

  // Everything after meta moves by the growth; item data before it stays where it was.
  const std::size_t meta_end = meta->start + meta->size;
  // With both blocks and no old iref this is 28 in iloc, 21 + 41 in iinf and 40 for the iref: 130
  // bytes. An item at 308 behind a meta ending at 300 then moves to 438.
  const std::size_t growth = out.size() - meta_end;
  for (const std::size_t at : old_offsets_at) {
    const std::uint32_t off = be32(&out[at]);
    if (off >= meta_end) be32_at(out, at, static_cast<std::uint32_t>(off + growth));
  }
  out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(meta_end), in.end());
  std::size_t total = 8;
  for (const NewItem& a : add) total += a.payload.size();
  // Offsets and box sizes are 32-bit, so a larger result is given up for the untouched input.
  if (out.size() + total > 0xFFFFFFFFu) return in;
  be32_to(out, static_cast<std::uint32_t>(total));
  append(out, "mdat");
  for (std::size_t i = 0; i < add.size(); ++i) {
    // Both lists were filled in the order of `add`, so index i names the same item, and the
    // current end of `out` is where its payload begins.
    be32_at(out, new_offsets_at[i], static_cast<std::uint32_t>(out.size()));
    append(out, add[i].payload);
  }
  return out;
}

}  // namespace

// Each format function hands back the bytes it was given when it cannot place the blocks, so the
// picture survives without them.
std::vector<std::uint8_t> embed(compression::OutputFormat format, std::vector<std::uint8_t> encoded,
                                const Metadata& blocks) {
  if (blocks.empty()) return encoded;
  switch (format) {
    case compression::OutputFormat::Jpeg: return embed_jpeg(std::move(encoded), blocks);
    case compression::OutputFormat::Png: return embed_png(std::move(encoded), blocks);
    case compression::OutputFormat::WebP: return embed_webp(std::move(encoded), blocks);
    case compression::OutputFormat::Avif: {
      // IPTC alone has nowhere to go in AVIF; going on would still add an mdat with nothing in it.
      if (blocks.exif.empty() && blocks.xmp.empty()) return encoded;
      return embed_avif(std::move(encoded), blocks);
    }
  }
  return encoded;
}

}  // namespace metadata
