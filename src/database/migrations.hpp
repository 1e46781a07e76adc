#pragma once
// Schema migrations keyed on SQLite's user_version header field, which holds the number
// of migrations applied. Migrations only go up; each is one script of statements.
#include <span>
#include <string_view>

#include "common/result.hpp"
#include "database/client.hpp"

namespace database {

struct Migration {
  std::string_view up;
};

// Schema version 1: the statistics tables, their seeded metric rows and the count index.
// Run byte for byte as it stands; SQLite keeps each CREATE text in its schema table.
extern const std::string_view kStatisticsSchema;

// Applies every migration, in order, to a fresh in-memory database.
[[nodiscard]] Status validate_migrations(std::span<const Migration> migrations);

// Brings the database to the latest version: nothing when it is there; otherwise every
// pending script and the new version in one transaction, so a failure changes nothing; a
// version above the list's length is refused before anything runs.
[[nodiscard]] Status migrate_to_latest(sqlite3* db, std::span<const Migration> migrations);

// Reads user_version.
[[nodiscard]] Result<std::int64_t> schema_version(sqlite3* db);

struct MigrationRunner {
  // Validates and applies this program's migrations on the locked connection, then prints
  // the completion line on standard output (at every start).
  [[nodiscard]] static Status run_migrations(Connection& conn);
};

}  // namespace database
