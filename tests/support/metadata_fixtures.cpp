/*
 * Builds Exif, XMP and IPTC blocks from fixed values plus the caller's orientation and dimensions,
 * then splices such blocks into an existing JPEG or PNG. The Exif block grows front to back in one
 * buffer: each directory is appended with zero placeholders for offsets not yet known, and these
 * are patched once the buffer's size shows where the next part begins. The splicing functions wrap
 * each non-empty block in the container's own framing, which is big-endian whatever byte order the
 * Exif block uses.
 */
#include "support/metadata_fixtures.hpp"

#include <zlib.h>

#include <cstring>
#include <string_view>
#include <vector>

namespace fixtures::metadata {

namespace {

// Appends integers in the block's byte order: 0x0112 becomes 12 01 when le is true and 01 12
// otherwise.
class Tiff {
 public:
  explicit Tiff(bool le) : le_(le) {}
  void u16(Bytes& b, std::uint32_t v) const {
    if (le_) b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
    else b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
  }
  // The halves are ordered here and the bytes within them by u16, so little-endian 0x11223344
  // comes out as 44 33 22 11.
  void u32(Bytes& b, std::uint32_t v) const {
    if (le_) {
      u16(b, v & 0xFFFF);
      u16(b, v >> 16);
    } else {
      u16(b, v >> 16);
      u16(b, v & 0xFFFF);
    }
  }
  // Overwrites four bytes that must already exist. The size stays the same, so offsets worked out
  // earlier remain valid.
  void put32(Bytes& b, std::size_t at, std::uint32_t v) const {
    Bytes t;
    u32(t, v);
    std::memcpy(&b[at], t.data(), 4);
  }

 private:
  bool le_;
};

struct Field {
  std::uint16_t tag, type;
  // Counts units of the type, not bytes: three rationals are count 3 but 24 bytes. Nothing checks
  // it against value.
  std::uint32_t count;
  Bytes value;  // already in the block's byte order
};

// Writes an IFD at the end of out with its long values after it; returns where its
// next-IFD offset and each field's value field lie.
struct Written {
  std::size_t next_at;
  // In the order the fields were passed, so value_at[4] belongs to the fifth.
  std::vector<std::size_t> value_at;
};
// Offsets are counted from the start of out, so the TIFF header must sit at out[0]. Long values
// follow the two-byte count, the 12-byte entries and the four-byte next offset: for IFD0 at 8 with
// six fields they start at 8 + 2 + 72 + 4 = 86.
Written ifd(const Tiff& t, Bytes& out, const std::vector<Field>& fields) {
  const std::size_t at = out.size();
  std::size_t values = at + 2 + 12 * fields.size() + 4;
  t.u16(out, static_cast<std::uint32_t>(fields.size()));
  Written w{};
  Bytes tail;
  for (const Field& f : fields) {
    t.u16(out, f.tag);
    t.u16(out, f.type);
    t.u32(out, f.count);
    w.value_at.push_back(out.size());
    // Values of up to four bytes sit in the entry itself, left-aligned: a big-endian SHORT 6 is 00
    // 06 00 00.
    if (f.value.size() <= 4) {
      Bytes v = f.value;
      v.resize(4, 0);
      out.insert(out.end(), v.begin(), v.end());
    } else {
      t.u32(out, static_cast<std::uint32_t>(values + tail.size()));
      tail.insert(tail.end(), f.value.begin(), f.value.end());
      // Keeps the next value on an even offset, as TIFF asks; the 7-byte make takes 8 bytes here
      // while its count stays 7.
      if (tail.size() % 2) tail.push_back(0);
    }
  }
  w.next_at = out.size();
  // Zero ends the chain of directories unless the caller patches it through next_at.
  t.u32(out, 0);
  out.insert(out.end(), tail.begin(), tail.end());
  return w;
}

// The terminating NUL is part of the value and of the count, so "N" has count 2.
Bytes ascii(std::string_view s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

}  // namespace

Bytes exif(bool le, int orientation, std::uint32_t pixel_x, std::uint32_t pixel_y) {
  const Tiff t(le);
  auto short_ = [&](std::uint32_t v) {
    Bytes b;
    t.u16(b, v);
    return b;
  };
  auto long_ = [&](std::uint32_t v) {
    Bytes b;
    t.u32(b, v);
    return b;
  };
  // Each part becomes a numerator over 1, so 48, 51, 24 reads as 48/1, 51/1, 24/1.
  auto rationals = [&](std::initializer_list<std::uint32_t> parts) {
    Bytes b;
    for (std::uint32_t p : parts) {
      t.u32(b, p);
      t.u32(b, 1);
    }
    return b;
  };
  Bytes out = le ? Bytes{'I', 'I', 42, 0, 8, 0, 0, 0} : Bytes{'M', 'M', 0, 42, 0, 0, 0, 8};
  // Tags must ascend within a directory. The two zero LONGs at the end are placeholders for the
  // Exif and GPS directory offsets.
  const Written ifd0 = ifd(t, out,
                           {{0x010F, 2, 7, ascii(kMake)},
                            {0x0110, 2, 10, ascii(kModel)},
                            {0x0112, 3, 1, short_(static_cast<std::uint32_t>(orientation))},
                            {0x0132, 2, 20, ascii(kDateTaken)},
                            {0x8769, 4, 1, long_(0)},
                            {0x8825, 4, 1, long_(0)}});
  // The size now is where the next directory will start, 124 with these strings, so the patch must
  // come directly before the ifd call.
  t.put32(out, ifd0.value_at[4], static_cast<std::uint32_t>(out.size()));
  ifd(t, out,
      {{0x9003, 2, 20, ascii(kDateTaken)},
       {0xA002, 4, 1, long_(pixel_x)},
       {0xA003, 4, 1, long_(pixel_y)}});
  t.put32(out, ifd0.value_at[5], static_cast<std::uint32_t>(out.size()));
  ifd(t, out,
      {{0x0000, 1, 4, Bytes{2, 3, 0, 0}},
       {0x0001, 2, 2, ascii("N")},
       {0x0002, 5, 3, rationals({48, 51, 24})},
       {0x0003, 2, 2, ascii("E")},
       {0x0004, 5, 3, rationals({2, 21, 3})}});
  // The thumbnail IFD and a small JPEG thumbnail at the end.
  t.put32(out, ifd0.next_at, static_cast<std::uint32_t>(out.size()));
  const Bytes thumb = fixtures::jpeg(8, 8, 3);
  const Written ifd1 = ifd(t, out, {{0x0103, 3, 1, short_(6)}, {0x0201, 4, 1, long_(0)}, {0x0202, 4, 1, long_(static_cast<std::uint32_t>(thumb.size()))}});
  // The thumbnail's offset is known only after its directory is written; the bytes must follow at
  // once.
  t.put32(out, ifd1.value_at[1], static_cast<std::uint32_t>(out.size()));
  out.insert(out.end(), thumb.begin(), thumb.end());
  return out;
}

// The position agrees with the Exif GPS directory: 51 min 24 s is 51.4 minutes, and 21 min 3 s is
// 21.05.
std::string xmp(int orientation, std::uint32_t pixel_x, std::uint32_t pixel_y) {
  return std::string("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n") +
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
         " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
         "  <rdf:Description rdf:about=\"\"\n"
         "    xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n"
         "    xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"\n"
         "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
         "    exif:GPSLatitude=\"48,51.4N\"\n"
         "    exif:PixelXDimension=\"" + std::to_string(pixel_x) + "\"\n"
         "    tiff:Orientation=\"" + std::to_string(orientation) + "\">\n"
         "   <exif:GPSLongitude>2,21.05E</exif:GPSLongitude>\n"
         "   <exif:PixelYDimension>" + std::to_string(pixel_y) + "</exif:PixelYDimension>\n"
         "   <dc:creator><rdf:Seq><rdf:li>" + kCreator + "</rdf:li></rdf:Seq></dc:creator>\n"
         "  </rdf:Description>\n"
         " </rdf:RDF>\n"
         "</x:xmpmeta>\n"
         "<?xpacket end=\"w\"?>";
}

Bytes iptc() {
  Bytes b;
  // A dataset is 0x1C, record, tag, a two-byte big-endian length and the value; the 14-character
  // caption starts 1C 02 78 00 0E.
  auto dataset = [&](std::uint8_t record, std::uint8_t tag, std::string_view value) {
    b.insert(b.end(), {0x1C, record, tag, std::uint8_t(value.size() >> 8), std::uint8_t(value.size())});
    b.insert(b.end(), value.begin(), value.end());
  };
  dataset(1, 90, "\x1B%G");  // UTF-8
  dataset(2, 120, "A test caption");
  dataset(2, 90, kCity);
  return b;
}

namespace {

void be16(Bytes& b, std::uint32_t v) { b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)}); }
void be32(Bytes& b, std::uint32_t v) {
  be16(b, v >> 16);
  be16(b, v & 0xFFFF);
}

Bytes segment(std::uint8_t marker, std::string_view header, const Bytes& body) {
  Bytes s{0xFF, marker};
  // The length counts its own two bytes but not the marker, so header and body together may take
  // at most 65533 bytes.
  be16(s, static_cast<std::uint32_t>(2 + header.size() + body.size()));
  s.insert(s.end(), header.begin(), header.end());
  s.insert(s.end(), body.begin(), body.end());
  return s;
}

Bytes chunk(std::string_view type, const Bytes& body) {
  Bytes c;
  be32(c, static_cast<std::uint32_t>(body.size()));
  c.insert(c.end(), type.begin(), type.end());
  c.insert(c.end(), body.begin(), body.end());
  // The CRC covers type and body but not the length field, hence the skip of four bytes.
  be32(c, static_cast<std::uint32_t>(crc32(0, c.data() + 4, static_cast<uInt>(c.size() - 4))));
  return c;
}

}  // namespace

Bytes jpeg_with_metadata(Bytes jpeg, const Bytes& exif, const std::string& xmp, const Bytes& iptc) {
  std::size_t at = 2;
  // Skips a leading APP0 segment. Its length counts from byte 4, so a length of 16 puts the
  // insertion point at 20; otherwise it is right after the two-byte SOI.
  if (jpeg[2] == 0xFF && jpeg[3] == 0xE0) at = 4 + (jpeg[4] << 8 | jpeg[5]);
  Bytes segs;
  auto add = [&](const Bytes& s) { segs.insert(segs.end(), s.begin(), s.end()); };
  // The explicit length keeps the NULs, at which a plain C string would end.
  if (!exif.empty()) add(segment(0xE1, std::string_view("Exif\0\0", 6), exif));
  if (!xmp.empty()) add(segment(0xE1, std::string_view("http://ns.adobe.com/xap/1.0/\0", 29), Bytes(xmp.begin(), xmp.end())));
  if (!iptc.empty()) {
    // A Photoshop resource: signature, id 0x0404 for IPTC, an empty padded name, then the size.
    // That size leaves out the padding byte added below.
    Bytes res{'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0};
    be32(res, static_cast<std::uint32_t>(iptc.size()));
    res.insert(res.end(), iptc.begin(), iptc.end());
    if (res.size() % 2) res.push_back(0);
    add(segment(0xED, std::string_view("Photoshop 3.0\0", 14), res));
  }
  jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(at), segs.begin(), segs.end());
  return jpeg;
}

Bytes png_with_metadata(Bytes png, const Bytes& exif, const std::string& xmp, bool compress_xmp) {
  // IHDR is always first: 8 + 25 bytes.
  const std::size_t at = 33;
  Bytes chunks;
  auto add = [&](const Bytes& c) { chunks.insert(chunks.end(), c.begin(), c.end()); };
  if (!exif.empty()) add(chunk("eXIf", exif));
  if (!xmp.empty()) {
    std::string_view key("XML:com.adobe.xmp\0", 18);
    Bytes body(key.begin(), key.end());
    // Compression flag, method 0 (zlib), then empty language and translated keyword, each just its
    // NUL.
    body.insert(body.end(), {std::uint8_t(compress_xmp ? 1 : 0), 0, 0, 0});
    if (compress_xmp) {
      // len goes in as the buffer's capacity and comes back as the compressed size, so only that
      // many bytes are copied.
      uLongf len = compressBound(static_cast<uLong>(xmp.size()));
      Bytes z(len);
      compress(z.data(), &len, reinterpret_cast<const Bytef*>(xmp.data()), static_cast<uLong>(xmp.size()));
      body.insert(body.end(), z.begin(), z.begin() + static_cast<std::ptrdiff_t>(len));
    } else {
      body.insert(body.end(), xmp.begin(), xmp.end());
    }
    add(chunk("iTXt", body));
  }
  png.insert(png.begin() + static_cast<std::ptrdiff_t>(at), chunks.begin(), chunks.end());
  return png;
}

}  // namespace fixtures::metadata
