/*
 * Keeps two id tables, one from "s" ids to paths and back, one from "r" ids to a file with its
 * links. Each object guards its maps and counter with its own mutex, and lookups return copies, so
 * nothing points into a map once the lock is released. Deleting a result takes its entry out under
 * the lock and touches the disk afterwards.
 */
#include "state/references.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace state {

std::string Sources::add(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (auto it = ids_.find(path); it != ids_.end()) return it->second;
  std::string id = "s" + std::to_string(next_++);
  // Both maps change under one lock, so an id handed out here can be resolved at once.
  ids_.emplace(path, id);
  paths_.emplace(id, path);
  return id;
}

std::optional<std::string> Sources::path(const std::string& id) {
  std::lock_guard lock(mutex_);
  const auto it = paths_.find(id);
  if (it == paths_.end()) return std::nullopt;
  return it->second;
}

std::string Results::next_id() {
  std::lock_guard lock(mutex_);
  return "r" + std::to_string(next_++);
}

void Results::add(const std::string& id, std::string path) {
  std::lock_guard lock(mutex_);
  entries_[id] = Entry{std::move(path), {}};
}

std::optional<std::string> Results::path(const std::string& id) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return it->second.path;
}

void Results::linked(const std::string& id, std::string link) {
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(id); it != entries_.end()) it->second.links.push_back(std::move(link));
}

bool Results::remove(const std::string& id) {
  Entry entry;
  {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(id);
    if (it == entries_.end()) return false;
    entry = std::move(it->second);
    entries_.erase(it);
  }
  struct stat own{};
  // Taken before the result is unlinked, since its inode is what the links are compared with. If
  // it fails, the links are left alone.
  const bool known = ::stat(entry.path.c_str(), &own) == 0;
  for (const auto& link : entry.links) {
    struct stat st{};
    // Only a link that is still this result's file: a later drag of another result may have
    // taken the name over.
    if (known && ::lstat(link.c_str(), &st) == 0 && st.st_ino == own.st_ino && st.st_dev == own.st_dev) {
      ::unlink(link.c_str());
    }
  }
  ::unlink(entry.path.c_str());
  return true;
}

}  // namespace state
