#include "image/decoders/decoders.hpp"

namespace image::decoders {

Result<DecodedImage> decode_farbfeld(Bytes) { return fail("farbfeld decoding is not available in this build"); }

}  // namespace image::decoders
