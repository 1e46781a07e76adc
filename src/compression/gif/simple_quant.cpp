#include "compression/gif/simple_quant.hpp"

namespace compression::gif::simple_quant {

Result<std::vector<std::uint8_t>> compress(const std::string&, std::uint8_t) {
  return fail("GIF re-quantisation is not available in this build");
}

}  // namespace compression::gif::simple_quant
