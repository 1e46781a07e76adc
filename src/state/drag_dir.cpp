#include "state/drag_dir.hpp"

#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "common/text.hpp"

namespace state {

DragDirs::~DragDirs() {
  for (const auto& d : dirs_) ::close(d.fd);
}

Result<std::string> DragDirs::under(const std::string& parent) {
  std::lock_guard lock(mutex_);
  // A folder made now would outlive the run and be left for the next start's sweep.
  if (removed_) return fail("the application is closing");
  for (const auto& d : dirs_) {
    if (d.parent == parent) return d.path;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = (std::filesystem::path(parent) / (std::string(kDragDirPrefix) + "XXXXXX")).string();
    if (!::mkdtemp(path.data())) return fail(text::os_error(errno));
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      ::rmdir(path.c_str());
      return fail(text::os_error(err));
    }
    int rc;
    while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    struct stat st{};
    if (rc != 0 || ::fstat(fd, &st) != 0) {
      const int err = errno;
      ::close(fd);
      ::rmdir(path.c_str());
      return fail(text::os_error(err));
    }
    if (st.st_nlink == 0) {
      // Another start's sweep found the folder before it was locked and removed it.
      ::close(fd);
      continue;
    }
    dirs_.push_back({parent, path, fd});
    return path;
  }
  return fail(text::os_error(EEXIST));
}

namespace {

// Unlinks every entry of the folder held open as fd (a link goes, never what it points to).
void empty_folder(int fd) {
  const int copy = ::dup(fd);
  DIR* listing = copy >= 0 ? ::fdopendir(copy) : nullptr;
  if (!listing) {
    if (copy >= 0) ::close(copy);
    return;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") ::unlinkat(fd, entry->d_name, 0);
  }
  ::closedir(listing);
}

}  // namespace

void DragDirs::remove() {
  std::lock_guard lock(mutex_);
  for (const auto& d : dirs_) {
    // The folder is this run's alone. A drag file still being written when the window closed
    // is in no list yet, so whatever is left in it goes too; once the folder is gone no later
    // write can land there.
    int rc = -1;
    for (int attempt = 0; attempt < 3 && rc != 0; ++attempt) {
      empty_folder(d.fd);
      rc = ::rmdir(d.path.c_str());
      if (rc != 0 && errno != ENOTEMPTY && errno != EEXIST) break;
    }
    if (rc != 0 && errno != ENOENT) {
      std::fprintf(stderr, "Warning: Failed to clean up temp file %s: %s\n", text::quoted(d.path).c_str(),
                   text::os_error(errno).c_str());
    }
    ::close(d.fd);
  }
  dirs_.clear();
  removed_ = true;
}

}  // namespace state
