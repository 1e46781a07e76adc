/*
 * Finds a free name in a folder, writes the bytes under it, then copies another file's
 * modification time onto the result. The lstat probe only spares a pointless write. The
 * non-replacing write settles who gets a name, so a clash at either step moves on to the next
 * number, while other errors end the search.
 */
#include "commands/save_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/file_io.hpp"

namespace commands::save {

std::string numbered(std::string_view name, int n) {
  // Only the last dot counts: "a.tar.gz" with n = 1 gives "a.tar (1).gz".
  const auto dot = name.rfind('.');
  const std::string suffix = " (" + std::to_string(n) + ")";
  if (dot == std::string_view::npos || dot == 0) return std::string(name) + suffix;
  return std::string(name.substr(0, dot)) + suffix + std::string(name.substr(dot));
}

Result<Saved> save_into(const std::string& folder, std::string_view name, std::span<const std::uint8_t> data,
                        const std::string& mtime_from) {
  const std::string given(name);
  const std::string base = std::filesystem::path(given).filename().string();
  if (base.empty() || base == "." || base == "..") return fail("Failed to save " + given + ": not a file name");

  const std::string dir = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  std::string path;
  for (int n = 0;; ++n) {
    if (n > kMaxSuffix) return fail("Failed to save " + given + ": no free name");
    path = dir + (n == 0 ? base : numbered(base, n));
    struct stat there {};
    // lstat does not follow links, so even a dangling link counts as a taken name.
    if (::lstat(path.c_str(), &there) == 0) continue;
    if (errno != ENOENT) return fail("Failed to save " + given + ": " + std::strerror(errno));
    const auto failure = file_io::write_file_atomically(path, data, /*replace=*/false);
    if (!failure) break;
    if (failure->stage == file_io::Stage::Place && failure->error == EEXIST) continue;  // taken meanwhile
    return fail("Failed to save " + given + ": " + std::strerror(failure->error));
  }

  struct stat source {};
  if (!mtime_from.empty() && ::stat(mtime_from.c_str(), &source) == 0) {
    // UTIME_OMIT leaves the access time alone; a failure here is ignored, since the bytes are
    // already in place.
    const struct timespec times[2] = {{0, UTIME_OMIT}, source.st_mtim};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  return Saved{path, data.size()};
}

}  // namespace commands::save
