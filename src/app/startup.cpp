/*
 * Builds the shared state in a fixed order: old temporary files go first, then the database opens,
 * then the statistics writer is created on it.
 */
#include "app/startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "commands/temp_files.hpp"

namespace app {

void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

std::shared_ptr<state::AppState> setup_state() {
  commands::cleanup_old_temp_files();
  auto db = database::Database::create();
  if (!db) fatal("Failed to initialize database: " + db.error());
  auto shared = std::make_shared<state::AppState>();
  // Set before the writer is created, since create is given this member.
  shared->database = *db;
  auto writer = analytics::BatchedAnalyticsWriter::create(shared->database);
  if (!writer) fatal(writer.error());
  shared->analytics_writer = std::move(*writer);
  return shared;
}

}  // namespace app
