#pragma once
// Admission of blocking work by memory: queued work starts in order of arrival while the
// estimated working set of the work running fits the budget, never fewer than one at a
// time and never more than max_running.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/result.hpp"

namespace runtime {

struct AdmissionLimits {
  std::uint64_t memory_budget = 0;  // bytes; the estimated working set of running work
  std::size_t max_running = 1;      // most blocking jobs running at once (>= 1)
};

inline constexpr const char* kMemoryBudgetVariable = "PIXMINT_MEMORY_BUDGET";

// "1500000", "512K", "512M", "1.5G", "2GiB" (binary multiples); fails with a text naming the value.
[[nodiscard]] Result<std::uint64_t> parse_byte_size(std::string_view text);

// Budget from PIXMINT_MEMORY_BUDGET when set and valid (a warning on standard error when
// it is invalid), else a share of physical memory; max_running from the processors.
AdmissionLimits default_admission_limits();

}  // namespace runtime
