#include "cli/output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "common/text.hpp"

namespace cli {

namespace {

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa{}, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Read once before main: umask can only be read by setting it, which must not race with
// threads creating files.
const mode_t kUmask = [] {
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
}();

}  // namespace

Status write_output(const std::string& target, std::span<const std::uint8_t> bytes, bool force,
                    const std::string& source) {
  if (same_file(target, source)) return fail("refusing to overwrite the source file " + target);
  struct stat st{};
  if (!force && ::lstat(target.c_str(), &st) == 0) return fail(target + " exists (use --force to replace it)");
  const std::filesystem::path folder = std::filesystem::path(target).parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail("cannot write " + target + ": " + text::os_error(ec.value()));
  }
  std::string tmp = target + ".XXXXXX";
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return fail("cannot write " + target + ": " + text::os_error(errno));
  std::size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return fail("cannot write " + target + ": " + text::os_error(err));
    }
    off += static_cast<std::size_t>(n);
  }
  ::fchmod(fd, 0666 & ~kUmask);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail("cannot write " + target + ": " + text::os_error(err));
  }
  const int rc = force ? ::rename(tmp.c_str(), target.c_str()) : ::link(tmp.c_str(), target.c_str());
  const int err = errno;
  if (!force || rc != 0) ::unlink(tmp.c_str());
  if (rc != 0) {
    if (err == EEXIST) return fail(target + " exists (use --force to replace it)");
    return fail("cannot write " + target + ": " + text::os_error(err));
  }
  return {};
}

}  // namespace cli
