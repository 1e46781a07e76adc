#include "image/decoders/decoders.hpp"

namespace image::decoders {

Result<DecodedImage> decode_tiff(Bytes) { return fail("TIFF decoding is not available in this build"); }

}  // namespace image::decoders
