#include "image/decoders/decoders.hpp"

namespace image::decoders {

Result<DecodedImage> decode_qoi(Bytes) { return fail("QOI decoding is not available in this build"); }

}  // namespace image::decoders
