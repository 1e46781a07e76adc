#include "image/format.hpp"

#include <array>
#include <cstring>

namespace image {

namespace {

struct Signature {
  SourceFormat format;
  std::string_view bytes;  // '?' at a position marked wild is not compared
  std::uint32_t wild_mask;  // bit i set: byte i is not compared
};

using namespace std::string_view_literals;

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

bool matches(const Signature& sig, std::span<const std::uint8_t> bytes) {
  if (bytes.size() < sig.bytes.size()) return false;
  for (std::size_t i = 0; i < sig.bytes.size(); ++i) {
    if (sig.wild_mask & (1u << i)) continue;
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
  }
  return "unknown";
}

Result<SourceFormat> detect_format(std::span<const std::uint8_t> bytes) {
  for (const auto& sig : kSignatures) {
    if (matches(sig, bytes)) return sig.format;
  }
  return fail(std::string(kUndetectable));
}

}  // namespace image
