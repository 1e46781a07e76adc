/*
 * Turns a decoded raster upright according to an orientation from 1 to 8, and derives that value
 * from an EXIF block or from a rotation and mirror pair. Values 2 to 4 keep the dimensions and
 * work within the raster; 5 to 8 exchange width and height and fill a second buffer. by_pixel_size
 * picks a template instance so that the loops move whole pixels of constant size. exif_orientation
 * falls back to 1, which apply_orientation leaves alone.
 */
#include "image/orientation.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace image {

namespace {

// A struct of N bytes has alignment 1, so a packed raster can be indexed by pixel at any byte
// address.
template <std::size_t N>
struct Pixel {
  std::uint8_t b[N];
};

// dst(x, y) = src(sx, sy) for a transposing orientation (5 to 8): the result is h wide and w high.
template <std::size_t N>
void turn(const std::uint8_t* src, std::uint8_t* dst, std::size_t w, std::size_t h, int orientation) {
  const auto* s = reinterpret_cast<const Pixel<N>*>(src);
  auto* d = reinterpret_cast<Pixel<N>*>(dst);
  const std::size_t dw = h, dh = w;
  for (std::size_t y = 0; y < dh; ++y) {
    Pixel<N>* row = d + y * dw;
    for (std::size_t x = 0; x < dw; ++x) {
      std::size_t sx = 0, sy = 0;
      // With w 3, h 2 and orientation 6 the result is 2 wide and 3 high; its pixel (0, 0) comes
      // from (0, 1), the bottom left of the source.
      switch (orientation) {
        case 5: sx = y, sy = x; break;
        case 6: sx = y, sy = h - 1 - x; break;
        case 7: sx = w - 1 - y, sy = h - 1 - x; break;
        default: sx = w - 1 - y, sy = x; break;  // 8
      }
      row[x] = s[sy * w + sx];
    }
  }
}

template <std::size_t N>
void mirror_rows(std::uint8_t* data, std::size_t w, std::size_t h) {
  auto* p = reinterpret_cast<Pixel<N>*>(data);
  for (std::size_t y = 0; y < h; ++y) std::reverse(p + y * w, p + (y + 1) * w);
}

void mirror_columns(std::uint8_t* data, std::size_t row_bytes, std::size_t h) {
  for (std::size_t y = 0; y < h / 2; ++y) {
    std::swap_ranges(data + y * row_bytes, data + (y + 1) * row_bytes, data + (h - 1 - y) * row_bytes);
  }
}

// Calls f.template operator()<N>() with the pixel size as a constant.
template <typename F>
void by_pixel_size(std::size_t bpp, F&& f) {
  switch (bpp) {
    case 1: f.template operator()<1>(); break;
    case 2: f.template operator()<2>(); break;
    case 3: f.template operator()<3>(); break;
    case 4: f.template operator()<4>(); break;
    case 6: f.template operator()<6>(); break;
    case 8: f.template operator()<8>(); break;
    case 12: f.template operator()<12>(); break;
    // Any size not listed is handled as 16 bytes, so a new pixel size needs a case of its own.
    default: f.template operator()<16>(); break;
  }
}

// The caller must have checked that at + n lies within b, and n is at most 4. The bytes 01 12 give
// 0x0112 in big order and 0x1201 in little order.
std::uint32_t read(std::span<const std::uint8_t> b, std::size_t at, std::size_t n, bool big) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t byte = b[at + i];
    v |= big ? byte << (8 * (n - 1 - i)) : byte << (8 * i);
  }
  return v;
}

}  // namespace

Status apply_orientation(DecodedImage& img, int orientation) {
  if (orientation < 2 || orientation > 8) return {};
  const std::size_t bpp = bytes_per_pixel(img.layout);
  const std::size_t w = img.width, h = img.height;
  if (orientation >= 5) {
    // Twice the raster, because the source and the turned copy exist together until the move.
    const std::uint64_t raster = std::uint64_t{img.width} * img.height * bpp;
    if (auto ok = check_allocation_bytes(2 * raster); !ok) return fail(ok.error());
  }
  // The loops below index by w, h and bpp without checks, so the buffer must match exactly.
  if (img.data.size() != w * h * bpp) return fail("raster size does not match the image");
  if (w == 0 || h == 0) return {};

  switch (orientation) {
    case 2: by_pixel_size(bpp, [&]<std::size_t N>() { mirror_rows<N>(img.data.data(), w, h); }); break;
    case 3:
      by_pixel_size(bpp, [&]<std::size_t N>() {
        auto* p = reinterpret_cast<Pixel<N>*>(img.data.data());
        // Reversing the whole run of pixels flips both axes at once, which is a half turn.
        std::reverse(p, p + w * h);
      });
      break;
    case 4: mirror_columns(img.data.data(), w * bpp, h); break;
    default: {
      std::vector<std::uint8_t> turned(img.data.size());
      by_pixel_size(bpp, [&]<std::size_t N>() { turn<N>(img.data.data(), turned.data(), w, h, orientation); });
      img.data = std::move(turned);
      std::swap(img.width, img.height);
    }
  }
  return {};
}

int exif_orientation(std::span<const std::uint8_t> exif) {
  static constexpr std::uint8_t kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
  if (exif.size() >= 6 && std::equal(kExifHeader, kExifHeader + 6, exif.begin())) exif = exif.subspan(6);
  if (exif.size() < 8) return 1;
  bool big = false;
  if (exif[0] == 'M' && exif[1] == 'M') {
    big = true;
  } else if (!(exif[0] == 'I' && exif[1] == 'I')) {
    return 1;
  }
  if (read(exif, 2, 2, big) != 42) return 1;
  // Offsets count from the byte order mark, which is why the Exif prefix was cut off first. In 64
  // bits, ifd + 2 cannot wrap near the 32-bit maximum.
  const std::uint64_t ifd = read(exif, 4, 4, big);
  if (ifd + 2 > exif.size()) return 1;
  const std::uint32_t entries = read(exif, ifd, 2, big);
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::uint64_t e = ifd + 2 + std::uint64_t{i} * 12;
    if (e + 12 > exif.size()) return 1;
    if (read(exif, e, 2, big) != 0x0112) continue;
    // SHORT, one value, held in the entry itself.
    if (read(exif, e + 2, 2, big) != 3 || read(exif, e + 4, 4, big) != 1) return 1;
    const std::uint32_t v = read(exif, e + 8, 2, big);
    return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
  }
  return 1;
}

int orientation_from_rotation_and_mirror(int quarter_turns_anticlockwise, int mirror_mode) {
  // Rows: quarter turns 0 to 3; columns: no mirror, top-bottom, left-right.
  static constexpr int kTable[4][3] = {{1, 4, 2}, {8, 5, 7}, {3, 2, 4}, {6, 7, 5}};
  // The second remainder brings negative turns into range: -1 becomes 3, whose unmirrored entry is
  // 6.
  const int turns = ((quarter_turns_anticlockwise % 4) + 4) % 4;
  const int column = mirror_mode == 0 ? 1 : mirror_mode == 1 ? 2 : 0;
  // The mirror acts after the turn: one turn alone is 8, and mirroring that top-bottom gives 5,
  // where the opposite order would give 7.
  return kTable[turns][column];
}

}  // namespace image
