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
  // libdeflate may give up a few bytes before a tight buffer is full; the slack lets a
  // stream exactly as long as the limit finish, so that ties are decided by the caller
  // and not by which candidate happened to finish first.
  constexpr std::size_t kSlack = 64;
  const std::size_t bound = libdeflate_zlib_compress_bound(c.get(), data.size());
  const std::size_t room = limit >= bound - std::min(bound, kSlack) ? bound : limit + kSlack;
  std::vector<std::uint8_t> out(room);
  const std::size_t n = libdeflate_zlib_compress(c.get(), data.data(), data.size(), out.data(), out.size());
  if (n == 0 || n > limit) return std::nullopt;
  out.resize(n);
  out.shrink_to_fit();
  return out;
}

}  // namespace compression::png::optimizer
