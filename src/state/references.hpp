#pragma once
// What the page may refer to by id instead of holding bytes: the files dropped on the window
// (only those; the page never names a path of its own) and the results written to the run's
// drag folder. Both are safe from any thread.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace state {

// Dropped files by id. An id stays valid for the whole run: a path is a few bytes.
class Sources {
 public:
  // The id of path, the same one when the path was dropped before.
  std::string add(const std::string& path);
  std::optional<std::string> path(const std::string& id);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::string> paths_;
  std::unordered_map<std::string, std::string> ids_;
  std::uint64_t next_ = 1;
};

// Finished results, each one file in the drag folder, with the links made to it under the
// names it is dragged out as.
class Results {
 public:
  void add(const std::string& id, std::string path);
  std::optional<std::string> path(const std::string& id);
  // Remembers a link to the result, removed with it.
  void linked(const std::string& id, std::string link);
  // Deletes the result's file and its links (a link that another result has taken over since
  // stays). False when the id is unknown.
  bool remove(const std::string& id);
  // A fresh id for the next result.
  std::string next_id();

 private:
  struct Entry {
    std::string path;
    std::vector<std::string> links;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::uint64_t next_ = 1;
};

}  // namespace state
