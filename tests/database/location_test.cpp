/*
 * Checks how the data directory is chosen from XDG_DATA_HOME, HOME and the user database, and
 * where the database file sits below it. The choice is tested with plain arguments, so only the
 * second test touches the real environment.
 */
#include "database/location.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

TEST(Location, DataDirectoryFollowsTheEnvironment) {
  struct Case {
    const char* xdg;
    const char* home;
    std::optional<std::string> user_db;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"/data", "/home/u", "/pw", "/data"},
      {"relative/data", "/home/u", "/pw", "/home/u/.local/share"},
      {"", "/home/u/", "/pw", "/home/u/.local/share"},
      {nullptr, "/home/u", "/pw", "/home/u/.local/share"},
      {nullptr, "", "/pw", "/pw/.local/share"},
      {nullptr, nullptr, "/pw", "/pw/.local/share"},
      {nullptr, nullptr, std::nullopt, std::nullopt},
      {nullptr, "", "", std::nullopt},
  };
  for (const Case& c : cases) {
    // Records whether the callback ran, since the lookup must happen only when HOME is unset or
    // empty, even if an absolute XDG path makes its answer unnecessary.
    bool asked = false;
    auto got = database::data_directory(c.xdg, c.home, [&] {
      asked = true;
      return c.user_db;
    });
    EXPECT_EQ(got, c.expected) << (c.xdg ? c.xdg : "unset") << " / " << (c.home ? c.home : "unset");
    EXPECT_EQ(asked, !c.home || !*c.home) << "the user database is asked only without HOME";
  }
}

TEST(Location, DatabaseFileSitsInTheApplicationFolder) {
  const char* old = std::getenv("XDG_DATA_HOME");
  // Copied because setenv may invalidate the pointer getenv returned.
  const std::string saved = old ? old : "";
  ::setenv("XDG_DATA_HOME", "/some/where", 1);
  EXPECT_EQ(database::database_file_path(), "/some/where/app.pixmint.Pixmint/pixmint.db");
  if (old) {
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

}  // namespace
