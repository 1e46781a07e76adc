#include "image/decoders/decoders.hpp"

namespace image::decoders {

Result<DecodedImage> decode_pnm(Bytes) { return fail("PNM decoding is not available in this build"); }

}  // namespace image::decoders
