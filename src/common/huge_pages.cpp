/*
 * Asks the kernel to back the whole 2 MiB blocks inside a buffer with huge pages.
 */
#include "common/huge_pages.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace memory {

void advise_huge_pages(void* data, std::size_t size) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  // From 4 MiB up, at least one aligned block fits wherever the buffer starts.
  if (!data || size < 2 * kHuge) return;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (start + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (start + size) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace memory
