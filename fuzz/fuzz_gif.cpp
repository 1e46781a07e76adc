// The animated GIF re-encoder on hostile GIFs; the first byte is the quality.
#include <cstdlib>

#include "compression/gif/simple_quant.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  fuzz::write_scratch(data + 1, size - 1);
  auto r = compression::gif::simple_quant::compress(fuzz::scratch_path(), data[0] % 101);
  if (r ? r->size() < 14 : r.error().empty()) std::abort();  // a GIF has at least header, screen and trailer
  return 0;
}
