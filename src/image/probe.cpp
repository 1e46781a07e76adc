/*
 * Works out width, height and decoded bytes per pixel from the leading bytes of a picture, with
 * one small reader for each container. probe() picks the reader by the format it is given, so the
 * caller must have detected that format first. The readers take their numbers from fixed offsets,
 * a walk over segments or a search for a tag, and pass them to make(), the common gate that turns
 * an unusable size into nothing. No state is kept between calls.
 */
#include "image/probe.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>

#include "image/decoders/bytes.hpp"
#include "image/decoders/heif_canvas.hpp"

namespace image {

namespace {

using Head = std::span<const std::uint8_t>;
using decoders::bytes::be16;
using decoders::bytes::be32;
using decoders::bytes::fits;
using decoders::bytes::le16;
using decoders::bytes::le32;

// Sides arrive as 64-bit values so that numbers parsed from text can be range-checked before they
// are narrowed. A zero side also gives nothing, which lets readers use 0 for "not found".
std::optional<ImageInfo> make(std::uint64_t w, std::uint64_t h, std::uint32_t bpp) {
  if (w == 0 || h == 0 || w > 0xFFFFFFFFu || h > 0xFFFFFFFFu) return std::nullopt;
  return ImageInfo{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), bpp};
}

// The 33 bytes are the 8-byte signature plus the whole IHDR chunk: length, type, 13 data bytes and
// checksum.
std::optional<ImageInfo> png(Head b) {
  if (b.size() < 33 || std::string_view(reinterpret_cast<const char*>(&b[12]), 4) != "IHDR") return std::nullopt;
  // Depths below 16 bits unpack to a byte a sample, so 16-bit RGB counts 3 * 2 = 6 bytes and 1-bit
  // grey counts 1.
  const std::uint32_t depth = b[24] == 16 ? 2 : 1;
  std::uint32_t channels = 4;
  switch (b[25]) {
    case 0: channels = 1; break;
    case 2: channels = 3; break;
    case 4: channels = 2; break;
    default: break;  // palette decodes to RGBA
  }
  return make(be32(&b[16]), be32(&b[20]), channels * depth);
}

// Walks the marker segments from just behind the two-byte start marker to the first frame header.
// When the metadata before it runs past the head, the loop ends and the answer is nothing.
std::optional<ImageInfo> jpeg(Head b) {
  std::size_t i = 2;
  while (fits(b.size(), i, 4)) {
    if (b[i] != 0xFF) return std::nullopt;
    const std::uint8_t marker = b[i + 1];
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    const std::size_t length = be16(&b[i + 2]);
    // C4, C8 and CC lie inside the range of frame markers but are Huffman tables, a reserved code
    // and arithmetic conditioning, so they carry no size.
    const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      if (!fits(b.size(), i + 4, 6)) return std::nullopt;
      const std::uint32_t components = b[i + 9];
      // Behind marker and length come one precision byte, the height, the width and the component
      // count, in that order. Everything but grey counts as three bytes.
      return make(be16(&b[i + 7]), be16(&b[i + 5]), components == 1 ? 1 : 3);
    }
    // The length includes its own two bytes but not the marker, so a length of 16 moves 18 bytes
    // on; a value below 2 cannot be valid.
    if (length < 2) return std::nullopt;
    i += 2 + length;
  }
  return std::nullopt;
}

std::optional<ImageInfo> gif(Head b) {
  if (b.size() < 10) return std::nullopt;
  return make(le16(&b[6]), le16(&b[8]), 4);
}

std::optional<ImageInfo> webp(Head b) {
  if (b.size() < 30) return std::nullopt;
  const std::string_view chunk(reinterpret_cast<const char*>(&b[12]), 4);
  if (chunk == "VP8X") return make(1 + (le32(&b[24]) & 0xFFFFFF), 1 + (le32(&b[27]) & 0xFFFFFF), 4);
  if (chunk == "VP8L") {
    const std::uint32_t bits = le32(&b[21]);
    // Both sides are stored minus one in 14 bits each, the width lowest: 9814815 holds 799 and
    // 599, which is 800 x 600.
    return make(1 + (bits & 0x3FFF), 1 + ((bits >> 14) & 0x3FFF), 4);
  }
  // The top two bits of each field are a scaling hint, not part of the size.
  if (chunk == "VP8 ") return make(le16(&b[26]) & 0x3FFF, le16(&b[28]) & 0x3FFF, 4);
  return std::nullopt;
}

std::optional<ImageInfo> bmp(Head b) {
  if (b.size() < 30) return std::nullopt;
  const std::uint32_t header = le32(&b[14]);
  if (header == 12) return make(le16(&b[18]), le16(&b[20]), 4);
  // A negative height marks rows stored from the top down: -600 means 600. It is widened before
  // the sign is turned because the lowest 32-bit value has no positive counterpart.
  const auto h = static_cast<std::int32_t>(le32(&b[22]));
  return make(le32(&b[18]), h < 0 ? -static_cast<std::int64_t>(h) : h, 4);
}

// Reports the entry with the largest area, the first one on a tie. A directory that is cut short
// still yields the best of the entries that could be read.
std::optional<ImageInfo> ico(Head b) {
  if (b.size() < 6) return std::nullopt;
  const std::size_t count = le16(&b[4]);
  std::optional<ImageInfo> best;
  for (std::size_t k = 0; k < count && fits(b.size(), 6 + 16 * k, 16); ++k) {
    // A side is one byte here, and 0 stands for 256.
    const std::uint32_t w = b[6 + 16 * k] ? b[6 + 16 * k] : 256;
    const std::uint32_t h = b[7 + 16 * k] ? b[7 + 16 * k] : 256;
    if (!best || w * h > best->width * best->height) best = make(w, h, 4);
  }
  return best;
}

std::optional<ImageInfo> qoi(Head b) {
  if (b.size() < 14) return std::nullopt;
  return make(be32(&b[4]), be32(&b[8]), b[12] == 3 ? 3 : 4);
}

std::optional<ImageInfo> farbfeld(Head b) {
  if (b.size() < 16) return std::nullopt;
  return make(be32(&b[8]), be32(&b[12]), 8);
}

std::optional<ImageInfo> dds(Head b) {
  if (b.size() < 20) return std::nullopt;
  // The height comes before the width in this header.
  return make(le32(&b[16]), le32(&b[12]), 4);
}

// The first two numbers after the magic, skipping comments; P7 names them.
std::optional<ImageInfo> pnm(Head b) {
  const std::string_view s(reinterpret_cast<const char*>(b.data()), std::min<std::size_t>(b.size(), 4096));
  if (s.size() < 2) return std::nullopt;
  if (s[1] == '7') {
    auto number_after = [&](std::string_view key) -> std::uint64_t {
      const auto at = s.find(key);
      if (at == std::string_view::npos) return 0;
      std::uint64_t v = 0;
      // Blanks are skipped until a digit makes the value non-zero; then the first non-digit ends
      // it. Stopping near 32 bits keeps the multiplication from overflowing 64 bits.
      for (std::size_t i = at + key.size(); i < s.size() && v < 0xFFFFFFFFull; ++i) {
        if (std::isdigit(static_cast<unsigned char>(s[i]))) v = v * 10 + static_cast<std::uint64_t>(s[i] - '0');
        else if (v > 0 || s[i] != ' ') break;
      }
      return v;
    };
    return make(number_after("WIDTH"), number_after("HEIGHT"), 4);
  }
  std::uint64_t values[2] = {0, 0};
  std::size_t found = 0, i = 2;
  while (found < 2 && i < s.size()) {
    const char c = s[i];
    if (c == '#') {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      std::uint64_t v = 0;
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && v < 0xFFFFFFFFull) {
        v = v * 10 + static_cast<std::uint64_t>(s[i++] - '0');
      }
      values[found++] = v;
      // The position is already behind the last digit. Stepping once more would jump over a '#'
      // that directly follows the number, and its comment would be read as data.
      continue;
    }
    ++i;
  }
  if (found < 2) return std::nullopt;
  return make(values[0], values[1], 6);
}

// "-Y {h} +X {w}" ends the header.
std::optional<ImageInfo> hdr(Head b) {
  const std::string_view s(reinterpret_cast<const char*>(b.data()), std::min<std::size_t>(b.size(), 8192));
  const auto at = s.find("\n-Y ");
  if (at == std::string_view::npos) return std::nullopt;
  unsigned long h = 0, w = 0;
  // sscanf needs a terminated string, which a view into the head is not. "-Y 600 +X 800" gives
  // height 600 and width 800.
  const std::string line(s.substr(at + 1, 64));
  if (std::sscanf(line.c_str(), "-Y %lu +X %lu", &h, &w) != 2) return std::nullopt;
  return make(w, h, 12);
}

// The first image's spatial extent ("ispe") inside the meta box.
std::optional<ImageInfo> avif(Head b) {
  const std::string_view s(reinterpret_cast<const char*>(b.data()), b.size());
  const auto at = s.find("ispe");
  // The tag is followed by four bytes of version and flags, so the width starts 8 bytes from the
  // tag and the height 12.
  if (at == std::string_view::npos || !fits(b.size(), at + 8, 8)) return std::nullopt;
  return make(be32(&b[at + 8]), be32(&b[at + 12]), 4);
}

// The primary image's canvas as its items declare it (a grid's or overlay's output size may
// exceed its ispe); when the item table cannot be read from the head, the largest spatial extent
// in the meta box. Eight bytes a pixel: the raster and libheif's interleaved copy of it exist
// together while it decodes.
std::optional<ImageInfo> heif(Head b) {
  if (auto canvas = decoders::heif::declared_canvas(b, false); canvas && canvas->output.pixels() > 0) {
    return make(canvas->output.width, canvas->output.height, 8);
  }
  const std::string_view s(reinterpret_cast<const char*>(b.data()), b.size());
  std::uint64_t best_w = 0, best_h = 0;
  for (auto at = s.find("ispe"); at != std::string_view::npos; at = s.find("ispe", at + 4)) {
    if (!fits(b.size(), at + 8, 8)) break;
    const std::uint64_t w = be32(&b[at + 8]), h = be32(&b[at + 12]);
    if (w * h > best_w * best_h) best_w = w, best_h = h;
  }
  if (best_w == 0) return std::nullopt;
  return make(best_w, best_h, 8);
}

std::optional<ImageInfo> tiff(Head b) {
  if (b.size() < 8) return std::nullopt;
  const bool le = b[0] == 'I';
  auto u16 = [&](std::size_t o) { return le ? le16(&b[o]) : be16(&b[o]); };
  auto u32 = [&](std::size_t o) { return le ? le32(&b[o]) : be32(&b[o]); };
  const std::size_t ifd = u32(4);
  if (!fits(b.size(), ifd, 2)) return std::nullopt;
  const std::size_t entries = u16(ifd);
  std::uint64_t w = 0, h = 0, spp = 3, bits = 8;
  for (std::size_t k = 0; k < entries && fits(b.size(), ifd + 2 + 12 * k, 12); ++k) {
    const std::size_t e = ifd + 2 + 12 * k;
    const std::uint16_t type = u16(e + 2);
    // A 16-bit value sits in the first two of the four value bytes. Read as 32 bits, a big-endian
    // 800 would come out as 52428800.
    const std::uint64_t value = type == 3 ? u16(e + 8) : u32(e + 8);
    switch (u16(e)) {
      case 256: w = value; break;
      case 257: h = value; break;
      // With more than one value the field may hold an offset to them instead, so 8 bits are
      // assumed.
      case 258: bits = u32(e + 4) == 1 ? value : 8; break;
      case 277: spp = value; break;
      default: break;
    }
  }
  const std::uint64_t bpp = std::clamp<std::uint64_t>(spp, 1, 4) * (bits > 8 ? (bits > 16 ? 4 : 2) : 1);
  return make(w, h, static_cast<std::uint32_t>(bpp));
}

}  // namespace

std::optional<ImageInfo> probe(SourceFormat format, std::span<const std::uint8_t> head) {
  switch (format) {
    case SourceFormat::Png: return png(head);
    case SourceFormat::Jpeg: return jpeg(head);
    case SourceFormat::Gif: return gif(head);
    case SourceFormat::WebP: return webp(head);
    case SourceFormat::Tiff: return tiff(head);
    case SourceFormat::Dds: return dds(head);
    case SourceFormat::Bmp: return bmp(head);
    case SourceFormat::Ico: return ico(head);
    case SourceFormat::Hdr: return hdr(head);
    case SourceFormat::Avif: return avif(head);
    case SourceFormat::Qoi: return qoi(head);
    case SourceFormat::Pnm: return pnm(head);
    case SourceFormat::Farbfeld: return farbfeld(head);
    case SourceFormat::Heif: return heif(head);
    // This format has no reader here, so its size stays unknown until it is decoded.
    case SourceFormat::OpenExr: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace image
