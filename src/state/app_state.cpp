/*
 * Ends a run in a fixed order: listed files, drag folders, analytics writer, and last the
 * checkpoint, so that it follows the writer's final writes. Failed removals and checkpoints are
 * only warned about, and the later steps still run.
 */
#include "state/app_state.hpp"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/text.hpp"

namespace state {

bool TempFiles::append(std::string path) {
  return with_list([&](std::vector<std::string>& list) { list.push_back(std::move(path)); });
}

// A broken lock gives an empty list, just as when nothing was written.
std::vector<std::string> TempFiles::snapshot() {
  std::vector<std::string> copy;
  with_list([&](std::vector<std::string>& list) { copy = list; });
  return copy;
}

void AppState::teardown() {
  // The result is ignored: if the list is broken, drag_dirs.remove() still empties the folders.
  temp_files.with_list([](std::vector<std::string>& list) {
    for (const auto& path : list) {
      struct stat st{};
      if (::stat(path.c_str(), &st) != 0) continue;  // already gone: nothing to say
      if (::unlink(path.c_str()) != 0) {
        std::fprintf(stderr, "Warning: Failed to clean up temp file %s: %s\n", text::quoted(path).c_str(),
                     text::os_error(errno).c_str());
      }
    }
  });
  drag_dirs.remove();
  if (analytics_writer) analytics_writer->shutdown();
  checkpoint_database();
}

void AppState::checkpoint_database() {
  if (!database) return;
  // Held until the function returns, so sqlite3_errmsg reads this call's error.
  auto connection = database->client().lock();
  if (!connection) {
    std::fprintf(stderr, "Warning: Failed to checkpoint the database: %s\n", connection.error().c_str());
    return;
  }
  const int rc =
      sqlite3_wal_checkpoint_v2(connection->handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    std::fprintf(stderr, "Warning: Failed to checkpoint the database: %s\n", sqlite3_errmsg(connection->handle()));
  }
}

}  // namespace state
