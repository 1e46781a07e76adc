#pragma once
// Statistics queries over the shared database.
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "database/database.hpp"

namespace analytics {

struct FileTypeStat {
  std::string file_type;
  std::int64_t count = 0;
};

struct Analytics {
  [[nodiscard]] static Result<std::int64_t> get_total_compressions(const database::Database& db);
  [[nodiscard]] static Result<std::int64_t> get_total_memory_saved(const database::Database& db);
  [[nodiscard]] static Result<double> get_average_compression_percent(const database::Database& db);
  [[nodiscard]] static Result<std::vector<FileTypeStat>> get_file_type_stats(const database::Database& db);
};

}  // namespace analytics
