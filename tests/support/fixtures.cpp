/*
 * Builds test images in memory and handles the scratch files that tests put on disk. PNG and JPEG
 * data come from libspng and libjpeg, the extended WebP is put together chunk by chunk around an
 * existing simple one, and gradient fills a raw raster without any codec. Pixels are computed from
 * coordinates, a seed or a given colour, so equal arguments give equal pixels. Encoder output
 * lands in a malloc buffer that is copied into Bytes and then freed by hand.
 */
#include "support/fixtures.hpp"

#include <spng.h>
#include <stdio.h>
#include <unistd.h>

#include <jpeglib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fixtures {

Bytes png(std::uint32_t w, std::uint32_t h, int color_type, int bit_depth, bool trns) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  // Has to be set before encoding, as the finished file is fetched from libspng's own buffer at
  // the end.
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = w;
  ihdr.height = h;
  ihdr.color_type = static_cast<std::uint8_t>(color_type);
  ihdr.bit_depth = static_cast<std::uint8_t>(bit_depth);
  spng_set_ihdr(ctx, &ihdr);
  // Samples per pixel. A palette pixel is a single index, so type 3 counts as one channel like
  // grey.
  int channels = color_type == 0 || color_type == 3 ? 1 : color_type == 4 ? 2 : color_type == 2 ? 3 : 4;
  if (color_type == 3) {
    spng_plte plte{};
    // Fills every index the depth can express, such as 16 entries for depth 4. The colour products
    // wrap at 256, so entry 7 has red 259 - 256 = 3.
    plte.n_entries = 1u << bit_depth;
    for (std::uint32_t i = 0; i < plte.n_entries; ++i) {
      plte.entries[i] = {static_cast<std::uint8_t>(i * 37), static_cast<std::uint8_t>(255 - i * 11),
                         static_cast<std::uint8_t>(i * 5), 0};
    }
    spng_set_plte(ctx, &plte);
  }
  if (trns) {
    spng_trns t{};
    // The chunk's form depends on the colour type. A palette lists alpha per entry: entry 0 is
    // clear, entry 1 is half transparent and the rest stay opaque. Grey and RGB instead name one
    // sample value, here 0, that is transparent. PNG does not allow the chunk for types 4 and 6.
    if (color_type == 3) {
      t.n_type3_entries = 2;
      t.type3_alpha[0] = 0;
      t.type3_alpha[1] = 128;
    } else if (color_type == 0) {
      t.gray = 0;
    } else {
      t.red = t.green = t.blue = 0;
    }
    spng_set_trns(ctx, &t);
  }
  const std::size_t bits_per_row = static_cast<std::size_t>(w) * channels * bit_depth;
  // Rows start on a byte boundary, so a partial byte is rounded up: three 4-bit samples are 12
  // bits and take 2 bytes.
  const std::size_t row_bytes = (bits_per_row + 7) / 8;
  Bytes raw(row_bytes * h);
  const unsigned maxv = (1u << bit_depth) - 1;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      for (int c = 0; c < channels; ++c) {
        // The modulus keeps a sample within its depth. At depth 2, x = 1 in the first row gives 7
        // % 4 = 3.
        const unsigned v = (x * 7 + y * 13 + static_cast<unsigned>(c) * 29) % (maxv + 1);
        const std::size_t bit = (static_cast<std::size_t>(x) * channels + c) * bit_depth;
        std::uint8_t* row = raw.data() + y * row_bytes;
        if (bit_depth == 16) {  // the encoder takes 16-bit samples in host order
          const std::uint16_t s = static_cast<std::uint16_t>(v);
          std::memcpy(row + bit / 8, &s, 2);
        } else if (bit_depth == 8) {
          row[bit / 8] = static_cast<std::uint8_t>(v);
        } else {
          // Samples are packed from the high bits down. At depth 2, x = 1 starts at bit 2, so the
          // value 3 is shifted by 4 and sets 0x30. The OR relies on the buffer starting as zeros.
          row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - bit_depth - bit % 8));
        }
      }
    }
  }
  if (int e = spng_encode_image(ctx, raw.data(), raw.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE)) {
    spng_ctx_free(ctx);
    throw std::runtime_error(spng_strerror(e));
  }
  std::size_t len = 0;
  int err = 0;
  // The caller owns the returned buffer and must free it, apart from the context.
  auto* buf = static_cast<std::uint8_t*>(spng_get_png_buffer(ctx, &len, &err));
  Bytes out(buf, buf + len);
  std::free(buf);
  spng_ctx_free(ctx);
  return out;
}

namespace {

// Encodes rows from fill(row, y) as a baseline JPEG.
template <typename Fill>
Bytes encode_jpeg(std::uint32_t w, std::uint32_t h, int components, int quality, Fill fill) {
  // The order of the setup matters. The error manager is in place before the compressor is
  // created, the colour space is set before the defaults that depend on it, and the quality comes
  // after them because they would reset it.
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = components;
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  Bytes row(static_cast<std::size_t>(w) * components);
  while (c.next_scanline < h) {
    fill(row, c.next_scanline);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // The pointer and size are final only once compression has finished. The buffer outlives the
  // compressor and is freed here.
  Bytes out(mem, mem + size);
  std::free(mem);
  return out;
}

}  // namespace

Bytes noisy_jpeg(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  // A xorshift state of zero would stay zero for good, and adding 1 lets seed 0 start at 1. The
  // state is captured by reference, so the noise runs on from row to row.
  std::uint32_t state = seed * 2654435761u + 1;
  return encode_jpeg(w, h, 3, 95, [&](Bytes& row, std::uint32_t) {
    for (auto& b : row) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      b = static_cast<std::uint8_t>(state);
    }
  });
}

Bytes jpeg(std::uint32_t w, std::uint32_t h, int components) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = components;
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  Bytes row(static_cast<std::size_t>(w) * components);
  while (c.next_scanline < h) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // The pattern wraps at 256. For x = 10, row 5 and k = 1 the sample is 30 + 10 + 40 = 80.
      for (int k = 0; k < components; ++k) row[x * components + k] = static_cast<std::uint8_t>((x * 3 + c.next_scanline * 2 + k * 40) & 255);
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes out(mem, mem + size);
  std::free(mem);
  return out;
}

Bytes cmyk_jpeg(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> ink) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  // For CMYK input the defaults keep the file in CMYK, so the inks are not converted to another
  // colour space.
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  Bytes row(static_cast<std::size_t>(w) * 4);
  // The row is filled once and written again for every scanline.
  for (std::uint32_t x = 0; x < w; ++x) std::copy(ink.begin(), ink.end(), row.begin() + x * 4);
  while (c.next_scanline < h) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes out(mem, mem + size);
  std::free(mem);
  return out;
}

namespace {

// Lowest byte first, as RIFF requires: 10 becomes 10, 0, 0, 0.
void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put24(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 3; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

Bytes with_webp_icc(const Bytes& simple, const Bytes& icc, std::uint32_t w, std::uint32_t h) {
  Bytes body{'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
  // Payload length of the VP8X chunk: four bytes of flags and two 24-bit dimensions.
  put32(body, 10);
  body.insert(body.end(), {0x20, 0, 0, 0});  // flags: ICC profile
  // The format stores each dimension less one, so width and height must be at least 1.
  put24(body, w - 1);
  put24(body, h - 1);
  body.insert(body.end(), {'I', 'C', 'C', 'P'});
  put32(body, static_cast<std::uint32_t>(icc.size()));
  body.insert(body.end(), icc.begin(), icc.end());
  // Chunks are padded to an even length, but the length field keeps the true size: a 5-byte
  // profile says 5 and takes 6.
  if (icc.size() & 1) body.push_back(0);
  // Skips the input's 12-byte RIFF header and keeps its image chunk, which has to follow the
  // profile. The input must be at least that long.
  body.insert(body.end(), simple.begin() + 12, simple.end());
  Bytes file{'R', 'I', 'F', 'F'};
  put32(file, static_cast<std::uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

image::DecodedImage gradient(std::uint32_t w, std::uint32_t h, image::PixelLayout layout) {
  auto img = image::DecodedImage::allocate(w, h, layout);
  if (!img) throw std::runtime_error(img.error());
  const std::size_t ch = image::channels(layout);
  const std::size_t bps = image::bytes_per_sample(layout);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      for (std::size_t c = 0; c < ch; ++c) {
        // Runs from 0 to 1 and starts over after 256 steps. Each channel is offset by 17, so the
        // fourth one starts at 51 / 255 = 0.2.
        const double t = ((x + y + c * 17) % 256) / 255.0;
        std::uint8_t* p = img->data.data() + ((static_cast<std::size_t>(y) * w + x) * ch + c) * bps;
        if (bps == 1) *p = static_cast<std::uint8_t>(t * 255);
        else if (bps == 2) {
          const std::uint16_t v = static_cast<std::uint16_t>(t * 65535);
          std::memcpy(p, &v, 2);
        } else {
          // Float samples keep the 0..1 range, while integer samples are scaled to their full
          // range.
          const float v = static_cast<float>(t);
          std::memcpy(p, &v, 4);
        }
      }
    }
  }
  return std::move(*img);
}

ScratchDir::ScratchDir() {
  // mkdtemp writes the chosen name over the X characters, so the string must be writable and is
  // stored only afterwards.
  std::string tmpl = (std::filesystem::temp_directory_path() / "pixmint-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Entries cannot be removed from a directory its owner may not write to, so the rights come back
  // first. The error code keeps the destructor from throwing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string ScratchDir::write(const std::string& name, const Bytes& bytes) const {
  const auto p = path_ / name;
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return p.string();
}

Bytes read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  // The stream buffer is read directly, so whitespace bytes are kept. A file that cannot be opened
  // gives an empty result.
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace fixtures
