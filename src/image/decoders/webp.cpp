#include "image/decoders/decoders.hpp"

namespace image::decoders {

Result<DecodedImage> decode_webp(Bytes) { return fail("WebP decoding is not available in this build"); }

}  // namespace image::decoders
