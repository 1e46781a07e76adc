#include "image/decoders/decoders.hpp"

namespace image::decoders {

Result<DecodedImage> decode_bmp(Bytes) { return fail("BMP decoding is not available in this build"); }

}  // namespace image::decoders
