#pragma once
// Each run writes its drag files in a folder of its own under the temporary directory,
// "pixmint-drag-" and six random characters, and holds an advisory lock (flock) on that
// folder for its whole life. The kernel lets go of the lock however the process ends, so a
// later start can tell a dead run's folder (its lock can be taken) from a live one's and
// remove it: drag files carry the user's names, and only their folder marks them as ours.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace state {

inline constexpr std::string_view kDragDirPrefix = "pixmint-drag-";

class DragDirs {
 public:
  DragDirs() = default;
  DragDirs(const DragDirs&) = delete;
  DragDirs& operator=(const DragDirs&) = delete;
  ~DragDirs();  // lets go of the locks; the folders stay for the next start's sweep

  // This run's folder under parent (made 0700 and locked at first use), or the OS error's
  // text. The temporary directory is resolved afresh at each use, so a run may have several.
  // After remove() it is refused: a drag file prepared while the window closes finds no folder.
  [[nodiscard]] Result<std::string> under(const std::string& parent);

  // Removes this run's folders with whatever is left in them, then lets go of their locks.
  void remove();

 private:
  struct Dir {
    std::string parent;
    std::string path;
    int fd;
  };
  std::mutex mutex_;
  std::vector<Dir> dirs_;
  bool removed_ = false;
};

}  // namespace state
