#include "image/decoders/decoders.hpp"

namespace image::decoders {

Result<DecodedImage> decode_openexr(Bytes) { return fail("OpenEXR decoding is not available in this build"); }

}  // namespace image::decoders
