#include "image/decoders/decoders.hpp"

namespace image::decoders {

Result<DecodedImage> decode_gif_first_frame(Bytes) { return fail("GIF decoding is not available in this build"); }

}  // namespace image::decoders
