#pragma once
// Large buffers faulted in as transparent huge pages where the system grants them on request
// (transparent_hugepage "madvise"): one page fault per 2 MiB instead of one per 4 KiB. On
// a virtual machine each fault is dear, and a fresh raster's faults were a tenth of the
// time of a WebP compression. Contents, and so every output byte, are unchanged.
#include <cstddef>
#include <vector>

namespace memory {

// Marks the 2 MiB-aligned part of [data, data + size) for huge pages; call it before the
// memory is first touched. Small buffers and refusals are left as they are.
void advise_huge_pages(void* data, std::size_t size);

// Resizes an empty vector to n value-initialised elements, its memory advised first.
template <typename T>
void resize_advised(std::vector<T>& v, std::size_t n) {
  v.reserve(n);
  advise_huge_pages(v.data(), n * sizeof(T));
  v.resize(n);
}

}  // namespace memory
