/*
 * Checks the statistics reads and the recording behind them against real scratch databases. Most
 * tests record through the store helper or damage the tables with plain SQL, then compare the
 * values or the exact error text that the reads return. The expected strings include SQLite's own
 * messages and the full statement text, so a change of wording or whitespace fails here. Tests
 * that use a database build their own, which lets them drop tables, add triggers or break the
 * connection lock without affecting one another.
 */
#include "analytics/analytics.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <thread>

#include "analytics/statements.hpp"
#include "analytics/store.hpp"

namespace {

using analytics::Analytics;
using store::Recording;
using store::Store;

// Drops the order of the rows so that types with equal counts compare the same either way. Two
// rows of one type would collapse into one entry, so a caller that cares about duplicates has to
// check the row count too.
std::map<std::string, std::int64_t> as_map(const std::vector<analytics::FileTypeStat>& rows) {
  std::map<std::string, std::int64_t> m;
  for (const auto& r : rows) m[r.file_type] = r.count;
  return m;
}

TEST(Analytics, FreshDatabaseReadsZero) {
  Store s;
  EXPECT_EQ(Analytics::get_file_type_stats(s.db()), std::vector<analytics::FileTypeStat>{});
  EXPECT_EQ(Analytics::get_total_compressions(s.db()), 0);
  EXPECT_EQ(Analytics::get_total_memory_saved(s.db()), 0);
  EXPECT_EQ(Analytics::get_average_compression_percent(s.db()), 0.0);
}

TEST(Analytics, RecordingsAddUp) {
  struct Case {
    const char* name;
    std::vector<Recording> recs;
    std::map<std::string, std::int64_t> types;
    std::int64_t total, saved, original, compressed;
    double average;
  };
  // Savings and average follow different rules. In "bigger output among savings" the saved total
  // is 900, as 1000 to 100 adds 900 and 100 to 300 adds nothing rather than -200. The average
  // comes from the two size totals, (1100 - 400) / 1100, and so does feel the growth. With the
  // growing file alone both are 0.
  const std::vector<Case> cases = {
      {"one saving", {{"webp", 1000, 400}}, {{"webp", 1}}, 1, 600, 1000, 400, 60.0},
      {"same type again", {{"webp", 1000, 400}, {"webp", 500, 100}}, {{"webp", 2}}, 2, 1000, 1500, 500,
       1000.0 / 1500.0 * 100.0},
      {"kept unchanged", {{"png", 1000, 400}, {"png", 1000, 1000}}, {{"png", 2}}, 2, 600, 2000, 1400, 30.0},
      {"bigger output", {{"jpg", 100, 300}}, {{"jpg", 1}}, 1, 0, 100, 300, 0.0},
      {"bigger output among savings", {{"jpg", 1000, 100}, {"jpg", 100, 300}}, {{"jpg", 2}}, 2, 900, 1100, 400,
       700.0 / 1100.0 * 100.0},
      {"types stored as given", {{"webp", 10, 5}, {"WEBP", 10, 5}, {"Webp ", 10, 5}},
       {{"webp", 1}, {"WEBP", 1}, {"Webp ", 1}}, 3, 15, 30, 15, 50.0},
      {"listing by count", {{"jpg", 1, 1}, {"png", 1, 1}, {"webp", 1, 1}, {"png", 1, 1}, {"png", 1, 1}, {"webp", 1, 1}},
       {{"png", 3}, {"webp", 2}, {"jpg", 1}}, 6, 0, 6, 6, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store s;
    ASSERT_TRUE(s.record(c.recs));
    auto rows = Analytics::get_file_type_stats(s.db());
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(as_map(*rows), c.types);
    // Catches a type listed twice, which the map above would hide.
    EXPECT_EQ(rows->size(), c.types.size());
    // The comparison is strict, so types with equal counts may stand in either order.
    EXPECT_TRUE(std::is_sorted(rows->begin(), rows->end(), [](auto& a, auto& b) { return a.count > b.count; }));
    EXPECT_EQ(Analytics::get_total_compressions(s.db()), c.total);
    EXPECT_EQ(Analytics::get_total_memory_saved(s.db()), c.saved);
    EXPECT_EQ(s.metric("original_size"), c.original);
    EXPECT_EQ(s.metric("compressed_size"), c.compressed);
    EXPECT_DOUBLE_EQ(*Analytics::get_average_compression_percent(s.db()), c.average);
  }
}

TEST(Analytics, StoredTypesThatAreNotUtf8ReadWithReplacementCharacters) {
  // Written from outside: the bytes 70 6E FF 67 ("pn", a stray byte, "g") and a cut sequence.
  Store s;
  // SQLite's cast from a blob to TEXT keeps the bytes without checking them, which gets invalid
  // UTF-8 into the column.
  s.exec("INSERT INTO file_type_stats (file_type, count) VALUES (CAST(X'706EFF67' AS TEXT), 2), "
         "(CAST(X'6A7067C3' AS TEXT), 1)");
  auto rows = Analytics::get_file_type_stats(s.db());
  ASSERT_TRUE(rows) << rows.error();
  // FF can't occur in UTF-8 and C3 opens a two-byte sequence that never finishes. Each becomes one
  // U+FFFD, and the valid bytes around them survive.
  EXPECT_EQ(as_map(*rows), (std::map<std::string, std::int64_t>{{"pn\uFFFDg", 2}, {"jpg\uFFFD", 1}}));
}

TEST(Analytics, RecordingStampsTheTypeWithTheCurrentTime) {
  Store s;
  const std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");
  // The first 19 characters end at the whole second, as in "2025-12-15T12:00:00". Cutting both
  // stamps there leaves out the fraction, whose width varies.
  const std::string before = analytics::now_rfc3339_utc().substr(0, 19);
  ASSERT_TRUE(s.record({{"webp", 1000, 400}}));
  const std::string first = s.text("SELECT last_compressed_at FROM file_type_stats");
  EXPECT_TRUE(std::regex_match(first, rfc3339)) << first;
  EXPECT_GE(first.substr(0, 19), before);

  // Keeps the two stamps apart even on a coarse clock, since the check below wants a strictly
  // later one.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(s.record({{"webp", 1000, 400}}));
  const std::string second = s.text("SELECT last_compressed_at FROM file_type_stats");
  // Comparing as text is sound although the fractions differ in width: "+" sorts before "." and
  // before the digits, so "00+00:00" < "00.120+00:00" < "00.120500+00:00".
  EXPECT_GT(second, first);
  EXPECT_EQ(s.text("SELECT CAST(count(*) AS TEXT) FROM file_type_stats"), "1");
}

// The fraction has 0, 3, 6 or 9 digits, the shortest of these that loses nothing: 120000000 ns
// gives ".120" and not ".12", 123000 ns needs six digits, and 1 ns needs nine. The last case adds
// a leap day in a year divisible by 400.
TEST(Analytics, TimestampFractionUsesTheFewestExactDigits) {
  const std::vector<std::tuple<std::int64_t, std::uint32_t, std::string>> cases = {
      {0, 0, "1970-01-01T00:00:00+00:00"},
      {1765800000, 0, "2025-12-15T12:00:00+00:00"},
      {1765800000, 500000000, "2025-12-15T12:00:00.500+00:00"},
      {1765800000, 120000000, "2025-12-15T12:00:00.120+00:00"},
      {1765800000, 123000, "2025-12-15T12:00:00.000123+00:00"},
      {1765800000, 1, "2025-12-15T12:00:00.000000001+00:00"},
      {951782400, 999999999, "2000-02-29T00:00:00.999999999+00:00"},
  };
  for (const auto& [sec, nanos, text] : cases) EXPECT_EQ(analytics::rfc3339_utc(sec, nanos), text);
}

// Parameter numbers matter as much as the wording: ?2 appears twice in both upserts, so one bound
// value serves the insert and the update alike.
TEST(Analytics, StatementsAreBuiltFromTheirTemplates) {
  EXPECT_EQ(analytics::statements::listing(), "SELECT file_type, count FROM file_type_stats ORDER BY count DESC");
  EXPECT_EQ(analytics::statements::count_sum(), "SELECT COALESCE(SUM(count), 0) FROM file_type_stats");
  EXPECT_EQ(analytics::statements::metric_read(), "SELECT COALESCE(value, 0) FROM total_stats WHERE metric_id = ?1");
  EXPECT_EQ(analytics::statements::type_upsert(),
            "INSERT INTO file_type_stats (file_type, count, last_compressed_at)\n"
            "             VALUES (?1, 1, ?2)\n"
            "             ON CONFLICT(file_type) DO UPDATE SET\n"
            "                count = count + 1,\n"
            "                last_compressed_at = ?2");
  EXPECT_EQ(analytics::statements::metric_add(),
            "INSERT INTO total_stats (metric_id, value) VALUES (?1, ?2)\n"
            "             ON CONFLICT(metric_id) DO UPDATE SET value = value + ?2");
}

TEST(Analytics, DeletedSavedMemoryRowComesBackWithTheNextSaving) {
  Store s;
  s.exec("DELETE FROM total_stats WHERE metric_id = 'saved_memory'");
  EXPECT_EQ(Analytics::get_total_memory_saved(s.db()).error(),
            "Failed to get total memory saved: Query returned no rows");
  // Equal sizes save nothing, and a zero saving doesn't touch the saved_memory row. It therefore
  // stays missing until the next recording saves 600 and inserts it again.
  ASSERT_TRUE(s.record({{"png", 1000, 1000}}));
  EXPECT_FALSE(Analytics::get_total_memory_saved(s.db())) << "no saving, no row";
  ASSERT_TRUE(s.record({{"png", 1000, 400}}));
  EXPECT_EQ(Analytics::get_total_memory_saved(s.db()), 600);
}

using Read = std::function<std::string(const database::Database&)>;

// Wraps a read of whatever result type into one signature, so reads returning lists, integers and
// doubles fit the same table of cases. A read that succeeds yields "(no error)", which matches
// none of the expected texts and so fails the case.
template <typename T>
Read error_of(Result<T> (*read)(const database::Database&)) {
  return [read](const database::Database& db) {
    auto r = read(db);
    return r ? std::string("(no error)") : r.error();
  };
}

TEST(Analytics, ReadFailuresCarryTheirPrefix) {
  const Read types = error_of(&Analytics::get_file_type_stats);
  const Read total = error_of(&Analytics::get_total_compressions);
  const Read saved = error_of(&Analytics::get_total_memory_saved);
  const Read average = error_of(&Analytics::get_average_compression_percent);
  struct Case {
    std::string setup;
    Read read;
    std::string error;
  };
  // The prefix tells which step failed: a missing table stops the listing at prepare, while a bad
  // value shows up when rows are collected. SUM over 1.5 turns Real, and the column is then named
  // by its whole expression. The average reads the original size and the compressed size
  // separately, each with a prefix of its own.
  const std::vector<Case> cases = {
      {"DROP TABLE file_type_stats", types, "Failed to prepare query: no such table: file_type_stats"},
      {"DROP TABLE file_type_stats", total, "Failed to get total: no such table: file_type_stats"},
      {"INSERT INTO file_type_stats VALUES ('png', 'many', NULL)", types,
       "Failed to collect stats: Invalid column type Text at index: 1, name: count"},
      {"INSERT INTO file_type_stats VALUES (NULL, 1, NULL)", types,
       "Failed to collect stats: Invalid column type Null at index: 0, name: file_type"},
      {"INSERT INTO file_type_stats VALUES ('png', 1.5, NULL)", total,
       "Failed to get total: Invalid column type Real at index: 0, name: COALESCE(SUM(count), 0)"},
      {"DROP TABLE total_stats", saved, "Failed to get total memory saved: no such table: total_stats"},
      {"DELETE FROM total_stats WHERE metric_id = 'original_size'", average,
       "Failed to read original size: Query returned no rows"},
      {"DELETE FROM total_stats WHERE metric_id = 'compressed_size'", average,
       "Failed to read compressed size: Query returned no rows"},
  };
  for (const Case& c : cases) {
    // A new database for each case, because the setup leaves the last one damaged.
    Store s;
    s.exec(c.setup);
    EXPECT_EQ(c.read(s.db()), c.error) << c.setup;
  }
}

TEST(Analytics, AverageCountsOnlyWhenSomethingWasReadIn) {
  Store s;
  // A negative total must give 0.0 just as a zero one does, so testing for zero alone before the
  // division would not be enough.
  s.exec("UPDATE total_stats SET value = -5 WHERE metric_id = 'original_size'");
  EXPECT_EQ(Analytics::get_average_compression_percent(s.db()), 0.0);
}

TEST(Analytics, RecordingFailuresCarryTheirPrefix) {
  // The first string is put after "BEFORE INSERT ON", so it may carry a WHEN clause as well as the
  // table. That lets a single metric be refused while the writes before it go through.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"file_type_stats", "Failed to log compression: refused"},
      {"total_stats WHEN NEW.metric_id = 'saved_memory'", "Failed to update memory saved: refused"},
      {"total_stats WHEN NEW.metric_id = 'original_size'", "Failed to update original size: refused"},
      {"total_stats WHEN NEW.metric_id = 'compressed_size'", "Failed to update compressed size: refused"},
  };
  for (const auto& [on, error] : cases) {
    Store s;
    // SQLite fires a BEFORE INSERT trigger for an upsert even when the row exists and the insert
    // ends as an update, so this also stops writes to metrics already in the table.
    s.exec("CREATE TRIGGER refuse BEFORE INSERT ON " + on + " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto r = s.record({{"webp", 1000, 400}});
    ASSERT_FALSE(r) << on;
    EXPECT_EQ(r.error(), error);
  }
}

TEST(Analytics, BrokenConnectionLockFailsEveryRead) {
  Store s;
  // The exception leaves the block while the connection is held, and that is what marks the lock
  // as poisoned. It is caught inside the thread, since one escaping a std::thread ends the
  // process, and the join makes sure the damage is done before the reads.
  std::thread([&] {
    try {
      auto conn = s.db().client().get_connection();
      throw std::runtime_error("failed inside");
    } catch (const std::runtime_error&) {
    }
  }).join();
  const std::string poisoned = "Failed to lock database connection: poisoned lock: another task failed inside";
  EXPECT_EQ(Analytics::get_file_type_stats(s.db()).error(), poisoned);
  EXPECT_EQ(Analytics::get_total_compressions(s.db()).error(), poisoned);
  EXPECT_EQ(Analytics::get_total_memory_saved(s.db()).error(), poisoned);
  EXPECT_EQ(Analytics::get_average_compression_percent(s.db()).error(), poisoned);
}

}  // namespace
