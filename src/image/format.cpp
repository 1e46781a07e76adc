/*
 * Names an image format from its leading bytes. detect_format tries a table of fixed signatures in
 * order and the first match wins; only when none fits does it read the bytes as an ISO media file
 * type box and choose by brand. Both routes check the length before reading, so empty input ends
 * in the kUndetectable error.
 */
#include "image/format.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <vector>

namespace image {

namespace {

struct Signature {
  SourceFormat format;
  std::string_view bytes;  // '?' at a position marked wild is not compared
  std::uint32_t wild_mask;  // bit i set: byte i is not compared
};

using namespace std::string_view_literals;

// The sv suffix keeps the full length of signatures that hold zero bytes, such as the TIFF ones,
// which a conversion from a plain C string would cut at the first zero. The mask has room for 32
// byte positions.
constexpr std::array<Signature, 22> kSignatures{{
    {SourceFormat::Png, "\x89PNG\r\n\x1a\n"sv, 0},
    {SourceFormat::Jpeg, "\xFF\xD8\xFF"sv, 0},
    {SourceFormat::Gif, "GIF89a"sv, 0},
    {SourceFormat::Gif, "GIF87a"sv, 0},
    {SourceFormat::WebP, "RIFF????WEBP"sv, 0b1111'0000},
    {SourceFormat::Tiff, "MM\x00\x2A"sv, 0},
    {SourceFormat::Tiff, "II\x2A\x00"sv, 0},
    {SourceFormat::Dds, "DDS "sv, 0},
    {SourceFormat::Bmp, "BM"sv, 0},
    {SourceFormat::Ico, "\x00\x00\x01\x00"sv, 0},
    {SourceFormat::Hdr, "#?RADIANCE"sv, 0},
    {SourceFormat::Avif, "\x00\x00??ftypavif"sv, 0b1100},
    {SourceFormat::OpenExr, "\x76\x2F\x31\x01"sv, 0},
    {SourceFormat::Qoi, "qoif"sv, 0},
    {SourceFormat::Pnm, "P1"sv, 0},
    {SourceFormat::Pnm, "P2"sv, 0},
    {SourceFormat::Pnm, "P3"sv, 0},
    {SourceFormat::Pnm, "P4"sv, 0},
    {SourceFormat::Pnm, "P5"sv, 0},
    {SourceFormat::Pnm, "P6"sv, 0},
    {SourceFormat::Pnm, "P7"sv, 0},
    {SourceFormat::Farbfeld, "farbfeld"sv, 0},
}};

// Both sides must hold at least 4 bytes, since memcmp reads 4 without a check; the callers pass
// 4-byte spans and 4-letter names.
bool brand_in(std::span<const std::uint8_t> b, std::initializer_list<std::string_view> brands) {
  for (std::string_view brand : brands) {
    if (std::memcmp(b.data(), brand.data(), 4) == 0) return true;
  }
  return false;
}

// The ISO base media file type box at the start, read by its brands (major, then compatible).
std::optional<SourceFormat> from_file_type_box(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 12 || std::memcmp(bytes.data() + 4, "ftyp", 4) != 0) return std::nullopt;
  const std::uint32_t size = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                             (std::uint32_t{bytes[2]} << 8) | bytes[3];
  // 0 runs to the end of the file; 1 is a 64-bit size, whose header leaves no room we read.
  const std::size_t end = std::min<std::size_t>(bytes.size(), size == 0 ? bytes.size() : size);
  std::vector<std::span<const std::uint8_t>> brands{bytes.subspan(8, 4)};
  // Bytes 12 to 15 are the minor version, so compatible brands start at 16. A box size of 24 with
  // all its bytes given yields offsets 16 and 20; with only 22 bytes given the loop stops after
  // 16.
  for (std::size_t at = 16; size != 1 && at + 4 <= end; at += 4) brands.push_back(bytes.subspan(at, 4));
  auto any = [&](std::initializer_list<std::string_view> names) {
    return std::any_of(brands.begin(), brands.end(), [&](auto b) { return brand_in(b, names); });
  };
  if (any({"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs"})) return SourceFormat::Heif;
  if (any({"avif", "avis"})) return SourceFormat::Avif;
  // Only the major brand is tested, and last: mif1 with a compatible avif has already become Avif,
  // and mif1 as a mere compatible brand decides nothing.
  if (brand_in(brands.front(), {"mif1", "msf1"})) return SourceFormat::Heif;
  return std::nullopt;
}

bool matches(const Signature& sig, std::span<const std::uint8_t> bytes) {
  if (bytes.size() < sig.bytes.size()) return false;
  for (std::size_t i = 0; i < sig.bytes.size(); ++i) {
    if (sig.wild_mask & (1u << i)) continue;
    // The cast matters where char is signed: '\x89' would otherwise compare as a negative number
    // and never equal the byte 137.
    if (bytes[i] != static_cast<std::uint8_t>(sig.bytes[i])) return false;
  }
  return true;
}

}  // namespace

std::string_view format_name(SourceFormat f) {
  switch (f) {
    case SourceFormat::Png: return "PNG";
    case SourceFormat::Jpeg: return "JPEG";
    case SourceFormat::Gif: return "GIF";
    case SourceFormat::WebP: return "WebP";
    case SourceFormat::Tiff: return "TIFF";
    case SourceFormat::Dds: return "DDS";
    case SourceFormat::Bmp: return "BMP";
    case SourceFormat::Ico: return "ICO";
    case SourceFormat::Hdr: return "Radiance HDR";
    case SourceFormat::Avif: return "AVIF";
    case SourceFormat::OpenExr: return "OpenEXR";
    case SourceFormat::Qoi: return "QOI";
    case SourceFormat::Pnm: return "PNM";
    case SourceFormat::Farbfeld: return "farbfeld";
    case SourceFormat::Heif: return "HEIF";
  }
  return "unknown";
}

Result<SourceFormat> detect_format(std::span<const std::uint8_t> bytes) {
  for (const auto& sig : kSignatures) {
    if (matches(sig, bytes)) return sig.format;
  }
  if (auto f = from_file_type_box(bytes)) return *f;
  return fail(std::string(kUndetectable));
}

}  // namespace image
