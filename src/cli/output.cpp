/*
 * Puts one finished result on disk and can then copy the source's times and permission bits onto
 * it. The second step has to follow the first, since writing gives the file new times.
 */
#include "cli/output.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "common/file_io.hpp"
#include "common/text.hpp"

namespace cli {

namespace {

// Compares device and inode, so a link to the source counts as the source. A target that does not
// exist yet gives false.
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa{}, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

Status write_output(const std::string& target, std::span<const std::uint8_t> bytes, bool force,
                    const std::string& source) {
  // Tested before force is looked at, so --force cannot replace the source either.
  if (same_file(target, source)) return fail("refusing to overwrite the source file " + target);
  struct stat st{};
  // lstat also finds a link that points nowhere. This early test saves work; a file that appears
  // after it is caught by the EEXIST case below.
  if (!force && ::lstat(target.c_str(), &st) == 0) return fail(target + " exists (use --force to replace it)");
  const std::filesystem::path folder = std::filesystem::path(target).parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail("cannot write " + target + ": " + text::os_error(ec.value()));
  }
  if (auto failed = file_io::write_file_atomically(target, bytes, force)) {
    if (failed->stage == file_io::Stage::Place && failed->error == EEXIST && !force) {
      return fail(target + " exists (use --force to replace it)");
    }
    return fail("cannot write " + target + ": " + text::os_error(failed->error));
  }
  return {};
}

Status keep_source_times(const std::string& target, const struct stat& source) {
  // Permissions first: a source without write permission still gets its times.
  if (::chmod(target.c_str(), source.st_mode & 0777) != 0) {
    return fail("cannot keep the times of " + target + ": " + text::os_error(errno));
  }
  // utimensat expects the access time first, then the modification time.
  const struct timespec times[2] = {source.st_atim, source.st_mtim};
  if (::utimensat(AT_FDCWD, target.c_str(), times, 0) != 0) {
    return fail("cannot keep the times of " + target + ": " + text::os_error(errno));
  }
  return {};
}

}  // namespace cli
