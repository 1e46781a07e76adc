/*
 * Exercises opening the database from start to finish: folder creation, WAL mode, migration and
 * the error text when a step fails. The tests open a path through the database class, then look at
 * the same file through a separate SQL handle, so they judge what is on disk. The schema tests pin
 * the script's exact text and compare it with what SQLite stored. Each test works in its own
 * scratch folder, and handles are scoped so that they end before the next open.
 */
#include "database/database.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "database/migrations.hpp"
#include "support/fixtures.hpp"
#include "support/sql.hpp"

namespace {

namespace fs = std::filesystem;
using fixtures::ScratchDir;
using fixtures::sql::Handle;

// The inner query sorts by metric_id so that the joined text has a fixed order, such as
// compressed_size=0,original_size=0,saved_memory=0.
std::string metric_rows(const Handle& h) {
  return h.text("SELECT group_concat(metric_id || '=' || value, ',') FROM (SELECT * FROM total_stats ORDER BY metric_id)");
}

TEST(Database, FirstStartCreatesEverythingAndSecondStartKeepsIt) {
  ScratchDir dir;
  // None of the folders a, b and app.test exists yet, so opening has to create the whole chain.
  const std::string path = (dir.path() / "a" / "b" / "app.test" / "pixmint.db").string();

  testing::internal::CaptureStdout();
  auto db = database::Database::open(path);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "✓ Database migrations completed successfully\n");
  ASSERT_TRUE(db) << db.error();
  // Drops the test's own reference to the database before the file is examined through another
  // handle.
  db->reset();
  {
    Handle h(path);
    EXPECT_EQ(h.integer("PRAGMA user_version"), 1);
    EXPECT_EQ(h.text("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(metric_rows(h), "compressed_size=0,original_size=0,saved_memory=0");
    EXPECT_EQ(h.integer("SELECT count(*) FROM file_type_stats"), 0);
    // These values differ from the seeded ones, so a second start that seeded again or rebuilt the
    // tables would show: saved_memory would no longer be 42, or the png row would be gone.
    h.exec("UPDATE total_stats SET value = 42 WHERE metric_id = 'saved_memory';"
           "INSERT INTO file_type_stats VALUES ('png', 3, NULL)");
  }

  testing::internal::CaptureStdout();
  db = database::Database::open(path);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "✓ Database migrations completed successfully\n");
  ASSERT_TRUE(db) << db.error();
  db->reset();
  Handle h(path);
  EXPECT_EQ(h.integer("PRAGMA user_version"), 1);
  EXPECT_EQ(metric_rows(h), "compressed_size=0,original_size=0,saved_memory=42");
  EXPECT_EQ(h.text("SELECT file_type || count FROM file_type_stats"), "png3");
}

TEST(Database, UnversionedFileWithTheTablesIsMigratedWithoutDuplicates) {
  ScratchDir dir;
  const std::string path = (dir.path() / "pixmint.db").string();
  {
    Handle h(path);
    // Running the script by hand creates the tables but leaves user_version at 0, so opening still
    // sees the migration as pending and runs it over existing tables.
    h.exec(std::string(database::kStatisticsSchema));
    // The update has no WHERE and sets all three metrics to 7. The script's ON CONFLICT DO NOTHING
    // must then leave them at 7 instead of returning them to 0.
    h.exec("UPDATE total_stats SET value = 7; INSERT INTO file_type_stats VALUES ('jpg', 5, 'then')");
    ASSERT_EQ(h.integer("PRAGMA user_version"), 0);
  }
  ASSERT_TRUE(database::Database::open(path));
  Handle h(path);
  EXPECT_EQ(h.integer("PRAGMA user_version"), 1);
  EXPECT_EQ(metric_rows(h), "compressed_size=7,original_size=7,saved_memory=7");
  // A single row gives jpg, 5 and then run together; a second row would add a comma and more text.
  EXPECT_EQ(h.text("SELECT group_concat(file_type || count || last_compressed_at) FROM file_type_stats"), "jpg5then");
}

// The script as its line table gives it: (indent, text), joined by line breaks, with a
// final line break.
TEST(Schema, ScriptIsTheLineTableByteForByte) {
  const std::vector<std::pair<int, std::string>> lines = {
      {0, ""},
      {4, "CREATE TABLE IF NOT EXISTS file_type_stats ("},
      {8, "file_type TEXT PRIMARY KEY,"},
      {8, "count INTEGER NOT NULL DEFAULT 0,"},
      {8, "last_compressed_at TEXT"},
      {4, ");"},
      {0, ""},
      {4, "CREATE TABLE IF NOT EXISTS total_stats ("},
      {8, "metric_id TEXT PRIMARY KEY,"},
      {8, "value INTEGER NOT NULL DEFAULT 0"},
      {4, ");"},
      {0, ""},
      {4, "INSERT INTO total_stats (metric_id, value)"},
      {4, "VALUES"},
      {8, "('saved_memory', 0),"},
      {8, "('original_size', 0),"},
      {8, "('compressed_size', 0)"},
      {4, "ON CONFLICT(metric_id) DO NOTHING;"},
      {0, ""},
      {4, "CREATE INDEX IF NOT EXISTS idx_count ON file_type_stats(count);"},
  };
  std::string expected;
  // Blank entries have indent 0, so they become bare line breaks without trailing spaces. The
  // first entry makes the script begin with a line break.
  for (const auto& [indent, text] : lines) expected += std::string(indent, ' ') + text + "\n";
  // A separate length check also catches a slip in the table above that was copied into the
  // script.
  EXPECT_EQ(expected.size(), 554u);
  EXPECT_EQ(database::kStatisticsSchema, expected);
}

// SQLite keeps each CREATE statement's text as run (minus "IF NOT EXISTS").
TEST(Schema, NewDatabaseHoldsTheScriptsCreateTexts) {
  ScratchDir dir;
  const std::string path = (dir.path() / "pixmint.db").string();
  ASSERT_TRUE(database::Database::open(path));

  std::set<std::string> expected;
  const std::string script(database::kStatisticsSchema);
  std::size_t start = 0;
  // Cutting at each semicolon is enough because the script has none inside a literal. Whatever
  // follows the last one is only a line break and is ignored.
  for (std::size_t end; (end = script.find(';', start)) != std::string::npos; start = end + 1) {
    std::string stmt = script.substr(start, end - start);
    // Without the leading spaces and line breaks the CREATE test below can match, and the text
    // starts where SQLite's stored copy does.
    stmt.erase(0, stmt.find_first_not_of(" \n"));
    if (!stmt.starts_with("CREATE")) continue;
    // The 14 characters include the leading space, so CREATE TABLE IF NOT EXISTS total_stats
    // becomes CREATE TABLE total_stats.
    stmt.erase(stmt.find(" IF NOT EXISTS"), 14);
    expected.insert(stmt);
  }
  // Two tables and one index; the INSERT was skipped.
  ASSERT_EQ(expected.size(), 3u);

  Handle h(path);
  std::set<std::string> stored;
  // The indexes SQLite makes by itself for the TEXT primary keys have a NULL sql column and are
  // left out.
  const auto n = h.integer("SELECT count(*) FROM sqlite_master WHERE sql IS NOT NULL");
  for (std::int64_t i = 0; i < n; ++i) {
    // Each query fetches one row, and the fixed ordering by name makes the offsets visit every row
    // once.
    stored.insert(h.text("SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY name LIMIT 1 OFFSET " +
                         std::to_string(i)));
  }
  EXPECT_EQ(stored, expected);
}

void write_file(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

std::string file_bytes(const fs::path& p) {
  const auto b = fixtures::read_file(p);
  return {b.begin(), b.end()};
}

// Start-up failures: the error text, and the database file (if any) left byte for byte.
TEST(Database, StartupFailuresLeaveTheFileAlone) {
  struct Case {
    const char* name;
    bool needs_permissions;  // permission bits do not stop root
    std::function<fs::path(const fs::path&)> prepare;  // returns the database path
    std::string expected_prefix;
  };
  const bool root = ::geteuid() == 0;
  const std::vector<Case> cases = {
      {"future schema version", false,
       [](const fs::path& d) {
         const auto p = d / "pixmint.db";
         Handle h(p.string());
         // Version 2 is one past what a fresh database gets. The file is already in WAL mode, so
         // asking for that mode again does not alter it before the version is refused.
         h.exec("PRAGMA journal_mode=WAL; CREATE TABLE mine(x); INSERT INTO mine VALUES (1); PRAGMA user_version = 2");
         return p;
       },
       "Failed to apply migrations: "},
      {"corrupt file", false,
       [](const fs::path& d) {
         const auto p = d / "pixmint.db";
         // SQLite does not read the header when it opens a file, so the junk is noticed only at
         // the WAL step, and the expected text names that step.
         std::string junk;
         while (junk.size() < 8192) junk += "this is not a database file. ";
         write_file(p, junk);
         return p;
       },
       "Failed to enable WAL mode: file is not a database"},
      {"data folder under a plain file", false,
       [](const fs::path& d) {
         write_file(d / "base", "x");
         return d / "base" / "app" / "pixmint.db";
       },
       "Failed to create data dir: Not a directory"},
      {"database path is a folder", false,
       [](const fs::path& d) {
         fs::create_directories(d / "pixmint.db");
         return d / "pixmint.db";
       },
       "Failed to open database: unable to open database file: "},
      {"read-only data folder", true,
       [](const fs::path& d) {
         // The folder already exists, so creating it succeeds and the failure moves on to opening
         // the file.
         fs::create_directories(d / "app");
         ::chmod((d / "app").c_str(), 0555);
         return d / "app" / "pixmint.db";
       },
       "Failed to open database: unable to open database file: "},
      {"existing database in a read-only folder", true,
       [](const fs::path& d) {
         const auto p = d / "app" / "pixmint.db";
         // The database is made while the folder is still writable. WAL mode needs extra files
         // beside it, which the later permission change forbids. A failed setup throws because the
         // ASSERT macros cannot be used in a function that returns a value.
         if (!database::Database::open(p.string())) throw std::runtime_error("setup");
         ::chmod((d / "app").c_str(), 0555);
         return p;
       },
       "Failed to enable WAL mode: attempt to write a readonly database"},
      {"read-only base folder", true,
       [](const fs::path& d) {
         // Here the folder to be created lies inside the read-only one, so the failure comes a
         // step earlier than in the two cases above.
         fs::create_directories(d / "base");
         ::chmod((d / "base").c_str(), 0555);
         return d / "base" / "app" / "pixmint.db";
       },
       "Failed to create data dir: Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_permissions && root) continue;
    ScratchDir dir;
    const fs::path path = c.prepare(dir.path());
    // False for a missing path and for a folder alike; those cases check afterwards that no
    // regular file has appeared.
    const bool existed = fs::is_regular_file(path);
    const std::string before = existed ? file_bytes(path) : "";

    auto db = database::Database::open(path.string());
    ASSERT_FALSE(db);
    EXPECT_TRUE(db.error().starts_with(c.expected_prefix)) << db.error();
    if (existed) EXPECT_EQ(file_bytes(path), before);
    if (!existed) EXPECT_FALSE(fs::is_regular_file(path));
  }
}

}  // namespace
