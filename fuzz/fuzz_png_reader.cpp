// The PNG optimiser's reader of its input, and the quickest preset on what it accepts.
#include <cstdlib>

#include "compression/png/optimizer/optimizer.hpp"
#include "compression/png/optimizer/options.hpp"
#include "compression/png/optimizer/parse.hpp"

namespace opt = compression::png::optimizer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in{data, size};
  auto chunks = opt::read_chunks(in);
  if (!chunks && chunks.error().empty()) std::abort();
  auto parsed = opt::parse(in);
  if (!parsed) {
    if (parsed.error().empty()) std::abort();
    return 0;
  }
  auto out = opt::optimize(in, opt::from_preset(0));
  if (!out && out.error().empty()) std::abort();
  return 0;
}
