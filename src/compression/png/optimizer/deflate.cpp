#include "compression/png/optimizer/deflate.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <memory>

namespace compression::png::optimizer {

namespace {

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> zlib_compress(std::span<const std::uint8_t> data, int level,
                                                       std::size_t limit) {
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> c(libdeflate_alloc_compressor(level));
  if (!c) return std::nullopt;
  const std::size_t room = std::min(limit, libdeflate_zlib_compress_bound(c.get(), data.size()));
  std::vector<std::uint8_t> out(room);
  const std::size_t n = libdeflate_zlib_compress(c.get(), data.data(), data.size(), out.data(), out.size());
  if (n == 0) return std::nullopt;
  out.resize(n);
  out.shrink_to_fit();
  return out;
}

}  // namespace compression::png::optimizer
