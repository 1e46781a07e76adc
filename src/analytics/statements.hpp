#pragma once
// The statistics statements, built from their templates and the table and column names
// at every call (the statements are not cached).
#include <string>

namespace analytics::statements {

// file_type, count of every type, highest count first.
[[nodiscard]] std::string listing();
// The sum of the per-type counts (0 without rows).
[[nodiscard]] std::string count_sum();
// The value of metric ?1.
[[nodiscard]] std::string metric_read();
// Type ?1 counted once more, stamped with time ?2.
[[nodiscard]] std::string type_upsert();
// Metric ?1 increased by ?2 (created when missing).
[[nodiscard]] std::string metric_add();

}  // namespace analytics::statements
