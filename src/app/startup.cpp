#include "app/startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "commands/temp_files.hpp"
#include "common/diagnostics.hpp"
#include "runtime/parallel_pool.hpp"

namespace app {

void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

void init_parallel_pool() {
  const std::size_t n = runtime::configured_processors();
  runtime::configure_parallel_pool(n);
  if (diagnostics::informational()) std::fprintf(stderr, "Initialized with %zu CPU cores for parallel processing\n", n);
}

std::shared_ptr<AppState> setup_state() {
  commands::cleanup_old_temp_files();
  auto db = database::Database::create();
  if (!db) fatal("Failed to initialize database: " + db.error());
  auto state = std::make_shared<AppState>();
  state->database = *db;
  auto writer = analytics::BatchedAnalyticsWriter::create(state->database);
  if (!writer) fatal(writer.error());
  state->analytics_writer = std::move(*writer);
  return state;
}

}  // namespace app
