#include "image/decoders/decoders.hpp"

namespace image::decoders {

Result<DecodedImage> decode_hdr(Bytes) { return fail("Radiance HDR decoding is not available in this build"); }

}  // namespace image::decoders
