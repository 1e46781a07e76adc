#include "image/decoders/decoders.hpp"

namespace image::decoders {

Result<DecodedImage> decode_dds(Bytes) { return fail("DDS decoding is not available in this build"); }

}  // namespace image::decoders
