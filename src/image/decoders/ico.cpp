#include "image/decoders/decoders.hpp"

namespace image::decoders {

Result<DecodedImage> decode_ico(Bytes) { return fail("ICO decoding is not available in this build"); }

}  // namespace image::decoders
