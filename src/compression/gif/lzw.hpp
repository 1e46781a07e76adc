#pragma once
// The image data of one GIF frame: LZW codes packed least significant bit first into data
// sub-blocks of up to 255 bytes, as a GIF decoder reads them. The stream starts with a clear
// code, clears again when the 4,095th code would be assigned, and ends with the end code; a
// code grows a bit wide once the next code to assign no longer fits. These choices follow
// giflib's encoder, so the bytes are the ones it would write.
#include <cstdint>
#include <span>
#include <vector>

namespace compression::gif {

class LzwEncoder {
 public:
  // min_code_size: 2 to 8; index bits above it are ignored.
  explicit LzwEncoder(int min_code_size);

  // Appends the frame's sub-blocks (without the code size byte, with the empty block that ends
  // them) to out. At least one index.
  void encode(std::span<const std::uint8_t> indices, std::vector<std::uint8_t>& out);

 private:
  int min_code_size_;
  // Code of the string (code, index) at code << min_code_size_ | index; 0 for none (no string
  // ever gets a code below the end code). Only the entries set since the last clear are reset.
  std::vector<std::uint16_t> next_;
  std::vector<std::uint32_t> set_;
};

}  // namespace compression::gif
