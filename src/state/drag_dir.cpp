#include "state/drag_dir.hpp"

#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "common/text.hpp"

namespace state {

DragDirs::~DragDirs() {
  for (const auto& d : dirs_) ::close(d.fd);
}

Result<std::string> DragDirs::under(const std::string& parent) {
  std::lock_guard lock(mutex_);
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

void DragDirs::remove() {
  std::lock_guard lock(mutex_);
  for (const auto& d : dirs_) {
    // Files that outlive the teardown (a broken list) keep the folder for the next sweep.
    if (::rmdir(d.path.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT) {
      std::fprintf(stderr, "Warning: Failed to clean up temp file %s: %s\n", text::quoted(d.path).c_str(),
                   text::os_error(errno).c_str());
    }
    ::close(d.fd);
  }
  dirs_.clear();
}

}  // namespace state
