#include "common/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>

#include "common/text.hpp"

namespace file_io {

namespace {

// umask can only be read by setting it, which must not race with threads creating files.
const mode_t kUmask = [] {
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
}();

std::string folder_of(const std::string& path) {
  const std::string parent = std::filesystem::path(path).parent_path().string();
  return parent.empty() ? "." : parent;
}

std::string name_of(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// The bytes and mode of an open temporary; the errno of the first failure, else 0.
int fill(int fd, std::span<const std::uint8_t> data) {
  if (int err = write_all(fd, data)) return err;
  if (::fchmod(fd, 0666 & ~kUmask) != 0) return errno;
  return 0;
}

// Renames or (without replace) hard-links tmp to path; the errno, else 0. tmp stays.
int place(const std::string& tmp, const std::string& path, bool replace) {
  const int rc = replace ? ::rename(tmp.c_str(), path.c_str()) : ::link(tmp.c_str(), path.c_str());
  return rc == 0 ? 0 : errno;
}

std::optional<Failure> via_named_temporary(const std::string& path, std::span<const std::uint8_t> data, bool replace) {
  std::string tmp = folder_of(path) + "/." + name_of(path) + ".XXXXXX";
  Fd fd{::mkostemp(tmp.data(), O_CLOEXEC)};
  if (!fd) return Failure{Stage::Create, errno};
  int err = fill(fd.get(), data);
  if (!err) err = fd.close();
  if (err) {
    ::unlink(tmp.c_str());
    return Failure{Stage::Write, err};
  }
  err = place(tmp, path, replace);
  if (err || !replace) ::unlink(tmp.c_str());
  if (err) return Failure{Stage::Place, err};
  return std::nullopt;
}

}  // namespace

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

int Fd::close() {
  const int fd = fd_;
  fd_ = -1;
  return fd >= 0 && ::close(fd) != 0 ? errno : 0;
}

int Fd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

Result<std::vector<std::uint8_t>> read_file(const std::string& path, std::uint64_t limit) {
  if (path.find('\0') != std::string::npos) return fail("file name contained an unexpected NUL byte");
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (!f) return fail(text::os_error(errno));
  struct stat st{};
  if (::fstat(f.get(), &st) != 0) return fail(text::os_error(errno));
  if (S_ISDIR(st.st_mode)) return fail(text::os_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  // The size is where to start: the file may change between the status query and the read.
  return read_to_end(f.get(), limit, static_cast<std::size_t>(std::min<std::uint64_t>(st.st_size, limit)));
}

Result<std::vector<std::uint8_t>> read_to_end(int fd, std::uint64_t limit, std::size_t size_hint) {
  // One byte more lets the read that finds the end land without growing the buffer.
  std::vector<std::uint8_t> bytes(size_hint + 1);
  std::size_t done = 0;
  for (;;) {
    if (done == bytes.size()) bytes.resize(bytes.size() + 65536);
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(text::os_error(errno));
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
    if (done > limit) return fail("file grew beyond " + std::to_string(limit / 1'048'576) + " MB while being read");
  }
  bytes.resize(done);
  return bytes;
}

Result<std::vector<std::uint8_t>> read_head(int fd, std::size_t limit) {
  std::vector<std::uint8_t> head(limit);
  std::size_t got = 0;
  while (got < limit) {
    const ssize_t n = ::pread(fd, head.data() + got, limit - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(text::os_error(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  head.resize(got);
  return head;
}

int write_all(int fd, std::span<const std::uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

mode_t process_umask() { return kUmask; }

std::optional<Failure> write_file_atomically(const std::string& path, std::span<const std::uint8_t> data,
                                             bool replace) {
  // An unnamed file vanishes with the process, so even a kill leaves nothing behind.
  Fd fd{::open(folder_of(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600)};
  if (!fd) {
    const int err = errno;
    if (err == EOPNOTSUPP || err == EISDIR || err == EINVAL) return via_named_temporary(path, data, replace);
    return Failure{Stage::Create, err};
  }
  if (int err = fill(fd.get(), data)) return Failure{Stage::Write, err};
  const std::string proc = "/proc/self/fd/" + std::to_string(fd.get());
  if (!replace) {
    if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      if (const int err = fd.close()) {
        ::unlink(path.c_str());  // a late write error: the file just placed is not whole
        return Failure{Stage::Write, err};
      }
      return std::nullopt;
    }
    const int err = errno;
    if (err != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return Failure{Stage::Place, err};
    return via_named_temporary(path, data, replace);  // no /proc to name the file through
  }
  // Replacing: name it beside the target for the moment of the rename.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string tmp = folder_of(path) + "/." + name_of(path) + "." + std::to_string(::getpid()) + "-" +
                            std::to_string(counter.fetch_add(1)) + ".tmp";
    if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, tmp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;
      if (errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0) return via_named_temporary(path, data, replace);
      return Failure{Stage::Place, errno};
    }
    int err = fd.close();
    if (!err) err = place(tmp, path, true);
    if (err) {
      ::unlink(tmp.c_str());
      return Failure{Stage::Place, err};
    }
    return std::nullopt;
  }
  return Failure{Stage::Place, EEXIST};
}

}  // namespace file_io
