#include "analytics/analytics.hpp"

namespace analytics {

Result<std::int64_t> Analytics::get_total_compressions(const database::Database&) { return 0; }
Result<std::int64_t> Analytics::get_total_memory_saved(const database::Database&) { return 0; }
Result<double> Analytics::get_average_compression_percent(const database::Database&) { return 0.0; }
Result<std::vector<FileTypeStat>> Analytics::get_file_type_stats(const database::Database&) { return {}; }

}  // namespace analytics
