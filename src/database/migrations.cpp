/*
 * Brings a database's schema to the version this program knows by running the scripts it has not
 * had yet. The position in the migration list is the version: script i takes a database from
 * version i to i + 1, so new scripts go at the end and old ones keep their places. run_migrations
 * first rehearses the full list on a throwaway in-memory database, so a broken script is caught
 * before the real schema is touched.
 */
#include "database/migrations.hpp"

#include <cstdio>
#include <string>

#include "common/diagnostics.hpp"
#include "database/statement.hpp"

namespace database {

// A database that already has these tables at version 0 keeps its rows: the CREATEs are skipped
// and DO NOTHING leaves existing totals as they are.
const std::string_view kStatisticsSchema = R"(
    CREATE TABLE IF NOT EXISTS file_type_stats (
        file_type TEXT PRIMARY KEY,
        count INTEGER NOT NULL DEFAULT 0,
        last_compressed_at TEXT
    );

    CREATE TABLE IF NOT EXISTS total_stats (
        metric_id TEXT PRIMARY KEY,
        value INTEGER NOT NULL DEFAULT 0
    );

    INSERT INTO total_stats (metric_id, value)
    VALUES
        ('saved_memory', 0),
        ('original_size', 0),
        ('compressed_size', 0)
    ON CONFLICT(metric_id) DO NOTHING;

    CREATE INDEX IF NOT EXISTS idx_count ON file_type_stats(count);
)";

namespace {

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

}  // namespace

Result<std::int64_t> schema_version(sqlite3* db) {
  auto stmt = Statement::prepare(db, "PRAGMA user_version");
  if (!stmt) return fail(stmt.error());
  return stmt->query_int64();
}

Status migrate_to_latest(sqlite3* db, std::span<const Migration> migrations) {
  const auto latest = static_cast<std::int64_t>(migrations.size());
  auto current = schema_version(db);
  if (!current) return fail(current.error());
  if (*current == latest) return {};
  if (*current > latest || *current < 0) {
    return fail("database schema version " + std::to_string(*current) + " is not one this program knows (latest is " +
                std::to_string(latest) + ")");
  }
  if (auto ok = execute_batch(db, "BEGIN DEFERRED"); !ok) return fail(ok.error());
  auto abort = [db](std::string error) -> Status {
    // SQLite rolls back by itself after some errors; autocommit is then on again and a second
    // ROLLBACK would only fail.
    if (!sqlite3_get_autocommit(db)) (void)execute_batch(db, "ROLLBACK");
    return fail(std::move(error));
  };
  for (auto i = static_cast<std::size_t>(*current); i < migrations.size(); ++i) {
    if (auto ok = execute_batch(db, std::string(migrations[i].up)); !ok) {
      return abort("migration " + std::to_string(i + 1) + ": " + ok.error());
    }
  }
  // The version is written inside the transaction, so the scripts and the number are committed or
  // undone together.
  if (auto ok = execute_batch(db, "PRAGMA user_version = " + std::to_string(latest)); !ok) return abort(ok.error());
  if (auto ok = execute_batch(db, "COMMIT"); !ok) return abort(ok.error());
  return {};
}

Status validate_migrations(std::span<const Migration> migrations) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // Owned before rc is checked, because a failed open can still return a handle that must be
  // closed.
  std::unique_ptr<sqlite3, CloseDb> db(raw);
  if (rc != SQLITE_OK) return fail(error_text(raw));
  return migrate_to_latest(db.get(), migrations);
}

Status MigrationRunner::run_migrations(Connection& conn) {
  const Migration migrations[] = {{kStatisticsSchema}};
  if (auto ok = validate_migrations(migrations); !ok) return fail("Migration validation failed: " + ok.error());
  if (auto ok = migrate_to_latest(conn.handle(), migrations); !ok) {
    return fail("Failed to apply migrations: " + ok.error());
  }
  if (diagnostics::informational()) {
    std::fputs("✓ Database migrations completed successfully\n", stdout);
    std::fflush(stdout);
  }
  return {};
}

}  // namespace database
