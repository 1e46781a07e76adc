/*
 * Checks that migrations run in order, once each, and that a failure leaves the database as it
 * was. The tests use small made-up scripts on in-memory databases and read user_version, which
 * equals the number of scripts applied. Running a script twice would fail, as its CREATE TABLE has
 * no IF NOT EXISTS.
 */
#include "database/migrations.hpp"

#include <gtest/gtest.h>

#include "database/database.hpp"
#include "support/fixtures.hpp"
#include "support/sql.hpp"

namespace {

using fixtures::sql::Handle;

const database::Migration kFirst{"CREATE TABLE one(x); INSERT INTO one VALUES (1);"};
const database::Migration kSecond{"CREATE TABLE two(y); INSERT INTO two VALUES (2);"};
// Its first statement succeeds before the second fails.
const database::Migration kBroken{"CREATE TABLE three(z); INSERT INTO nowhere VALUES (3);"};

bool has_table(const Handle& h, const std::string& name) {
  return h.integer("SELECT count(*) FROM sqlite_master WHERE name = '" + name + "'") == 1;
}

TEST(Migrations, OnlyPendingScriptsRunAndTheVersionCountsThem) {
  Handle h(":memory:");
  const database::Migration one[] = {kFirst};
  ASSERT_TRUE(database::migrate_to_latest(h.get(), one));
  EXPECT_EQ(h.integer("PRAGMA user_version"), 1);

  // The list grows at its end: version 1 means the first entry is done, so only the second runs.
  const database::Migration two[] = {kFirst, kSecond};
  ASSERT_TRUE(database::migrate_to_latest(h.get(), two));
  EXPECT_EQ(h.integer("PRAGMA user_version"), 2);
  EXPECT_EQ(h.integer("SELECT count(*) FROM one"), 1) << "the first script ran once";
  EXPECT_EQ(h.integer("SELECT count(*) FROM two"), 1);

  ASSERT_TRUE(database::migrate_to_latest(h.get(), two)) << "at the latest version: nothing to do";
  EXPECT_EQ(h.integer("SELECT count(*) FROM one"), 1);
}

TEST(Migrations, AFailingScriptChangesNothing) {
  Handle h(":memory:");
  const database::Migration list[] = {kFirst, kBroken};
  auto r = database::migrate_to_latest(h.get(), list);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("no such table: nowhere"), std::string::npos) << r.error();
  EXPECT_EQ(h.integer("PRAGMA user_version"), 0);
  // The first script was sound, yet its table is gone too, so all pending scripts succeed or fail
  // together.
  EXPECT_FALSE(has_table(h, "one"));
  EXPECT_FALSE(has_table(h, "three"));
  EXPECT_FALSE(database::validate_migrations(list));
  // The span covers only the first entry, showing that the broken script caused the refusal above.
  EXPECT_TRUE(database::validate_migrations(std::span<const database::Migration>(list, 1)));
}

TEST(Migrations, AVersionFromTheFutureIsRefusedBeforeAnythingRuns) {
  Handle h(":memory:");
  // Version 2 exceeds the one script in the list.
  h.exec("PRAGMA user_version = 2");
  const database::Migration list[] = {kFirst};
  EXPECT_FALSE(database::migrate_to_latest(h.get(), list));
  EXPECT_EQ(h.integer("PRAGMA user_version"), 2);
  EXPECT_FALSE(has_table(h, "one"));
}

}  // namespace
