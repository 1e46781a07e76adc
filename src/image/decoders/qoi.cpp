// QOI sources: our own decoder (the format is a dozen lines), so that the pixel limit is
// ours and a file that ends early is an error rather than a half-repeated image.
// Three channels give Rgb8, four give Rgba8.
#include <array>
#include <cstring>

#include "image/decoders/bytes.hpp"
#include "image/decoders/decoders.hpp"

namespace image::decoders {

namespace {

constexpr std::size_t kHeader = 14;
// The longest run byte is 0xFD, whose low six bits hold 61, meaning 62 pixels; 0xFE and 0xFF are
// taken by the literal colours.
constexpr std::uint64_t kMaxRun = 62;  // the most pixels one byte of data can produce

struct Px {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// Slot of a colour in the table of seen pixels. Alpha counts too, so opaque black goes to 2805 %
// 64 = 53.
std::size_t hash(const Px& p) { return (p.r * 3u + p.g * 5u + p.b * 7u + p.a * 11u) % 64u; }

}  // namespace

Result<DecodedImage> decode_qoi(Bytes in) {
  if (in.size() < kHeader || std::memcmp(in.data(), "qoif", 4) != 0) return fail("truncated QOI header");
  const std::uint32_t width = bytes::be32(in.data() + 4);
  const std::uint32_t height = bytes::be32(in.data() + 8);
  const std::uint8_t channels = in[12];
  const std::uint8_t colorspace = in[13];
  if (channels != 3 && channels != 4) return fail("QOI header has " + std::to_string(channels) + " channels");
  if (colorspace > 1) return fail("QOI header has unknown colour space " + std::to_string(colorspace));
  const PixelLayout layout = channels == 4 ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  if (auto ok = check_allocation(width, height, layout); !ok) return fail(ok.error());
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
  // Refuses a size the data could not fill before the raster is allocated: 10000 pixels need at
  // least 162 bytes. Passing does not prove that the data suffices, so the loop keeps its own
  // checks.
  if (pixels > (in.size() - kHeader) * kMaxRun) return fail("truncated QOI data");

  auto img = DecodedImage::allocate(width, height, layout);
  if (!img) return fail(img.error());

  std::array<Px, 64> seen{};
  // Px defaults to opaque, but the table has to start as transparent black, while px itself starts
  // as opaque black.
  for (auto& s : seen) s.a = 0;
  Px px;
  std::size_t pos = kHeader;
  unsigned run = 0;
  std::uint8_t* out = img->data.data();
  for (std::uint64_t i = 0; i < pixels; ++i) {
    if (run > 0) {
      --run;
    } else {
      if (pos >= in.size()) return fail("truncated QOI data");
      const std::uint8_t op = in[pos++];
      if (op == 0xFE || op == 0xFF) {
        const std::size_t n = op == 0xFE ? 3 : 4;
        if (in.size() - pos < n) return fail("truncated QOI data");
        px.r = in[pos];
        px.g = in[pos + 1];
        px.b = in[pos + 2];
        if (n == 4) px.a = in[pos + 3];
        pos += n;
      } else {
        switch (op >> 6) {
          case 0: px = seen[op & 0x3F]; break;
          case 1:
            // The fields carry a bias of 2 and the sums wrap modulo 256: red 0 with a field of 0
            // becomes 254.
            px.r = static_cast<std::uint8_t>(px.r + ((op >> 4) & 3) - 2);
            px.g = static_cast<std::uint8_t>(px.g + ((op >> 2) & 3) - 2);
            px.b = static_cast<std::uint8_t>(px.b + (op & 3) - 2);
            break;
          case 2: {
            if (pos >= in.size()) return fail("truncated QOI data");
            const std::uint8_t next = in[pos++];
            const int dg = (op & 0x3F) - 32;
            // Red and blue changes are relative to the green one: op 0xA1 followed by 0x97 gives
            // dg = 1, red + 2 and blue + 0.
            px.r = static_cast<std::uint8_t>(px.r + dg - 8 + ((next >> 4) & 0x0F));
            px.g = static_cast<std::uint8_t>(px.g + dg);
            px.b = static_cast<std::uint8_t>(px.b + dg - 8 + (next & 0x0F));
            break;
          }
          // The field is the run length less one, because this pass already writes the first pixel
          // of the run.
          default: run = op & 0x3F; break;
        }
      }
      seen[hash(px)] = px;
    }
    std::uint8_t* o = out + i * channels;
    o[0] = px.r;
    o[1] = px.g;
    o[2] = px.b;
    if (channels == 4) o[3] = px.a;
  }
  return img;
}

}  // namespace image::decoders
