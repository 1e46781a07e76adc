#pragma once
// The one record shared by all commands, created once by the setup hook.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "analytics/batch_writer.hpp"
#include "database/database.hpp"
#include "state/drag_dir.hpp"
#include "state/references.hpp"

namespace state {

// Paths written for drag-out during this run, in order of writing; never shrinks.
// A failure while the lock is held breaks it for good: later users skip their work.
class TempFiles {
 public:
  // Appends under the lock; returns false (and appends nothing) when the lock is broken.
  bool append(std::string path);

  // Runs fn with the list under the lock; returns false when the lock is broken. An
  // exception escaping fn breaks the lock and is passed on.
  template <typename Fn>
  bool with_list(Fn&& fn) {
    std::lock_guard lock(mutex_);
    if (broken_) return false;
    try {
      fn(paths_);
    } catch (...) {
      broken_ = true;
      throw;
    }
    return true;
  }

  std::vector<std::string> snapshot();

 private:
  std::mutex mutex_;
  bool broken_ = false;
  std::vector<std::string> paths_;
};

struct AppState {
  std::unique_ptr<analytics::BatchedAnalyticsWriter> analytics_writer;
  std::shared_ptr<database::Database> database;
  TempFiles temp_files;
  DragDirs drag_dirs;  // where temp_files lie
  Sources sources;     // dropped files the page refers to by id
  Results results;     // finished results, written once to the drag folder

  // Removes this run's temporary files and their folders, shuts the writer down (what is
  // queued is written), then moves the write-ahead log into the database and empties it, so
  // that the file is whole even if the process ends while others still hold the connection.
  void teardown();

 private:
  void checkpoint_database();
};

}  // namespace state
