#pragma once
// Shared handles and error names for the palette quantiser (PNG palette path, GIF).
#include <libimagequant.h>

#include <cstdlib>
#include <memory>

#include "common/huge_pages.hpp"

namespace compression::liq {

// The quantiser's blocks come from malloc; the large ones (its histogram's table above
// all) are advised for huge pages before it first touches them.
inline void* advised_malloc(std::size_t size) {
  void* p = std::malloc(size);
  memory::advise_huge_pages(p, size);
  return p;
}

inline liq_attr* create_attr() { return liq_attr_create_with_allocator(advised_malloc, std::free); }

struct AttrDeleter {
  void operator()(liq_attr* a) const { liq_attr_destroy(a); }
};
struct ImageDeleter {
  void operator()(liq_image* i) const { liq_image_destroy(i); }
};
struct ResultDeleter {
  void operator()(liq_result* r) const { liq_result_destroy(r); }
};
struct HistogramDeleter {
  void operator()(liq_histogram* h) const { liq_histogram_destroy(h); }
};

using Attr = std::unique_ptr<liq_attr, AttrDeleter>;
using Image = std::unique_ptr<liq_image, ImageDeleter>;
using QuantResult = std::unique_ptr<liq_result, ResultDeleter>;
using Histogram = std::unique_ptr<liq_histogram, HistogramDeleter>;

// The quantiser's error by name; codes outside the known set are internal errors.
inline const char* error_name(liq_error e) {
  switch (e) {
    case LIQ_QUALITY_TOO_LOW: return "QualityTooLow";
    case LIQ_VALUE_OUT_OF_RANGE: return "ValueOutOfRange";
    case LIQ_OUT_OF_MEMORY: return "OutOfMemory";
    case LIQ_ABORTED: return "Aborted";
    case LIQ_BUFFER_TOO_SMALL: return "BufferTooSmall";
    case LIQ_INVALID_POINTER: return "InvalidPointer";
    case LIQ_UNSUPPORTED: return "Unsupported";
    default: return "InternalError";
  }
}

}  // namespace compression::liq
