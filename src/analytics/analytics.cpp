/*
 * Records finished compressions into two tables and answers the statistics queries on them. A read
 * takes a connection first and then prepares its statement, so the statement is destroyed before
 * the connection is given back. Recording works on a transaction the caller already holds: it
 * raises the count of the file type, then adds to the running totals, which the averages are later
 * computed from. Errors travel up as text, with a prefix added by the public methods that names
 * the step.
 */
#include "analytics/analytics.hpp"

#include "analytics/statements.hpp"
#include "common/text.hpp"

#include <ctime>
#include <cstdio>
#include <utility>

namespace analytics {

namespace {

using database::Statement;

// Expects a statement with the metric name as its one parameter and the value in its first column.
Result<std::int64_t> read_metric(sqlite3* db, const std::string& sql, std::string_view metric) {
  auto stmt = Statement::prepare(db, sql);
  if (!stmt) return fail(stmt.error());
  if (auto ok = stmt->bind_text(1, metric); !ok) return fail(ok.error());
  return stmt->query_int64();
}

// The bind positions follow metric_add(): ?1 is the metric, ?2 the amount.
Status add_metric(sqlite3* db, std::string_view metric, std::int64_t amount) {
  auto stmt = Statement::prepare(db, statements::metric_add());
  if (!stmt) return fail(stmt.error());
  if (auto ok = stmt->bind_text(1, metric); !ok) return fail(ok.error());
  if (auto ok = stmt->bind_int64(2, amount); !ok) return fail(ok.error());
  return stmt->execute();
}

// Steps until the statement reports no further row. An error on any row discards the rows gathered
// so far, so a caller gets the whole list or none of it. Columns 0 and 1 are the type and count in
// the order listing() selects them.
Result<std::vector<FileTypeStat>> collect(Statement& stmt) {
  std::vector<FileTypeStat> rows;
  for (;;) {
    auto row = stmt.step();
    if (!row) return fail(row.error());
    if (!*row) return rows;
    auto type = stmt.column_text(0);
    if (!type) return fail(type.error());
    auto count = stmt.column_int64(1);
    if (!count) return fail(count.error());
    // A type written from outside the program may not be UTF-8; the page needs valid text.
    rows.push_back({text::valid_utf8(*type), *count});
  }
}

}  // namespace

Result<std::vector<FileTypeStat>> Analytics::get_file_type_stats(const database::Database& db) {
  auto conn = db.client().get_connection();
  if (!conn) return fail(conn.error());
  auto stmt = Statement::prepare(
      conn->handle(), statements::listing());
  if (!stmt) return fail("Failed to prepare query: " + stmt.error());
  // The listing has no parameters, so starting the query cannot fail before its first step.
  auto rows = collect(*stmt);
  if (!rows) return fail("Failed to collect stats: " + rows.error());
  return rows;
}

Result<std::int64_t> Analytics::get_total_compressions(const database::Database& db) {
  auto conn = db.client().get_connection();
  if (!conn) return fail(conn.error());
  auto stmt =
      Statement::prepare(conn->handle(), statements::count_sum());
  if (!stmt) return fail("Failed to get total: " + stmt.error());
  auto total = stmt->query_int64();
  if (!total) return fail("Failed to get total: " + total.error());
  return total;
}

Result<std::int64_t> Analytics::get_total_memory_saved(const database::Database& db) {
  auto conn = db.client().get_connection();
  if (!conn) return fail(conn.error());
  auto saved = read_metric(conn->handle(), statements::metric_read(), "saved_memory");
  if (!saved) return fail("Failed to get total memory saved: " + saved.error());
  return saved;
}

Result<double> Analytics::get_average_compression_percent(const database::Database& db) {
  auto conn = db.client().get_connection();
  if (!conn) return fail(conn.error());
  const std::string sql = statements::metric_read();
  // Both totals are read under the one connection held above, so no batch written through it can
  // land between them and pair an old input with a new output.
  auto input = read_metric(conn->handle(), sql, "original_size");
  if (!input) return fail("Failed to read original size: " + input.error());
  auto output = read_metric(conn->handle(), sql, "compressed_size");
  if (!output) return fail("Failed to read compressed size: " + output.error());
  // Keeps the division below away from zero and from a negative total.
  if (*input <= 0) return 0.0;
  // Input is above 0 here, so only a very negative output can overflow, always upwards. Example:
  // 1000 in and 250 out give 750, so 75.0; 1000 in and 1200 out give -200, raised to 0.
  std::int64_t saving = 0;
  // Totals edited from outside could overflow the difference; the saving is then as large as it gets.
  if (__builtin_sub_overflow(*input, *output, &saving)) saving = INT64_MAX;
  if (saving < 0) saving = 0;
  return static_cast<double>(saving) / static_cast<double>(*input) * 100.0;
}

// A failure can come after earlier statements have already run, so the caller must roll the
// transaction back to avoid a half-recorded event.
Status Analytics::log_compression_in_transaction(database::Transaction& tx, std::string_view file_type,
                                                 std::int64_t original_size, std::int64_t compressed_size) {
  sqlite3* db = tx.handle();
  const std::string now = now_rfc3339_utc();
  {
    auto stmt = Statement::prepare(db, statements::type_upsert());
    if (!stmt) return fail("Failed to log compression: " + stmt.error());
    // Each step runs only if the one before succeeded, so `ok` keeps the first error.
    Status ok = stmt->bind_text(1, file_type);
    if (ok) ok = stmt->bind_text(2, now);
    if (ok) ok = stmt->execute();
    if (!ok) return fail("Failed to log compression: " + ok.error());
  }
  std::int64_t saving = 0;
  // Growth is not subtracted, so this total can exceed the difference of the other two: 100 to 60
  // and then 100 to 130 save 40, while the totals 200 and 190 differ by 10.
  if (!__builtin_sub_overflow(original_size, compressed_size, &saving) && saving > 0) {
    if (auto ok = add_metric(db, "saved_memory", saving); !ok) return fail("Failed to update memory saved: " + ok.error());
  }
  if (auto ok = add_metric(db, "original_size", original_size); !ok) {
    return fail("Failed to update original size: " + ok.error());
  }
  if (auto ok = add_metric(db, "compressed_size", compressed_size); !ok) {
    return fail("Failed to update compressed size: " + ok.error());
  }
  return {};
}

// Expects `nanos` below 1'000'000'000; more would print extra digits.
std::string rfc3339_utc(std::int64_t seconds, std::uint32_t nanos) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                        tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out(buf, static_cast<std::size_t>(n));
  if (nanos != 0) {
    // The coarsest unit is tried first: 500'000'000 gives ".500", 1'500'000 gives ".001500" and 1
    // gives ".000000001". Zero padding keeps the place value.
    if (nanos % 1'000'000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%03u", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%06u", nanos / 1'000);
    } else {
      n = std::snprintf(buf, sizeof buf, ".%09u", nanos);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out + "+00:00";
}

std::string now_rfc3339_utc() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return rfc3339_utc(ts.tv_sec, static_cast<std::uint32_t>(ts.tv_nsec));
}

}  // namespace analytics
