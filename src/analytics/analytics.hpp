#pragma once
// Statistics queries over the shared database, and the recording of one compression.
//
// Every statement is built from its template at each call, prepared, and finalised after
// it; nothing is cached. The reads take the connection lock themselves and hold it until
// their result is read. Error texts (prefix, ": ", the database's own text):
//   get_file_type_stats             "Failed to prepare query" / "Failed to execute query" /
//                                   "Failed to collect stats"
//   get_total_compressions          "Failed to get total"
//   get_total_memory_saved          "Failed to get total memory saved"
//   get_average_compression_percent "Failed to read original size" / "Failed to read compressed size"
//   log_compression_in_transaction  "Failed to log compression" / "Failed to update memory saved" /
//                                   "Failed to update original size" / "Failed to update compressed size"
//   a broken connection lock        "Failed to lock database connection: {error}"
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "database/database.hpp"
#include "database/statement.hpp"

namespace analytics {

struct FileTypeStat {
  std::string file_type;
  std::int64_t count = 0;
  bool operator==(const FileTypeStat&) const = default;
};

struct Analytics {
  // Every type with its count, highest count first (no tie-break).
  [[nodiscard]] static Result<std::vector<FileTypeStat>> get_file_type_stats(const database::Database& db);
  // The sum of the per-type counts.
  [[nodiscard]] static Result<std::int64_t> get_total_compressions(const database::Database& db);
  [[nodiscard]] static Result<std::int64_t> get_total_memory_saved(const database::Database& db);
  // Byte-weighted saving in percent from the input and output totals; 0.0 when nothing was read in.
  [[nodiscard]] static Result<double> get_average_compression_percent(const database::Database& db);

  // Records one compression on the caller's open transaction; never begins or ends it.
  // The saving enters `saved_memory` only when it is positive; both sizes always count.
  [[nodiscard]] static Status log_compression_in_transaction(database::Transaction& tx, std::string_view file_type,
                                                             std::int64_t original_size,
                                                             std::int64_t compressed_size);
};

// UTC time as RFC 3339 with a "+00:00" offset; the fraction has 0, 3, 6 or 9 digits,
// the fewest that hold `nanos` exactly.
[[nodiscard]] std::string rfc3339_utc(std::int64_t seconds, std::uint32_t nanos);

// The current time in that form.
[[nodiscard]] std::string now_rfc3339_utc();

}  // namespace analytics
