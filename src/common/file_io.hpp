#pragma once
// Files as the engine reads and writes them: one owned descriptor, whole reads with a
// limit, and whole-file writes such that a failure (a full disk, a file-size limit, a kill)
// never leaves a partial file under the final name nor a stray temporary beside it.
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace file_io {

// One owned descriptor, closed on destruction.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd();
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now; the errno of a failed close (a delayed write error), else 0.
  int close();
  // Gives the descriptor up without closing it.
  int release();

 private:
  int fd_;
};

// A stdio stream for libraries that read through one, closed on destruction.
struct StreamCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using Stream = std::unique_ptr<std::FILE, StreamCloser>;

// The whole regular file at path, through short reads and interruptions. It is opened
// without blocking, so a FIFO cannot hang the caller. Errors, in order:
//   "file name contained an unexpected NUL byte"
//   the system's text for a failed open, status query or read (a folder: EISDIR's)
//   "not a regular file"
//   "file grew beyond {limit / 2^20} MB while being read" (more than limit bytes came)
[[nodiscard]] Result<std::vector<std::uint8_t>> read_file(
    const std::string& path, std::uint64_t limit = std::numeric_limits<std::uint64_t>::max());

// Reads fd to its end (a file, a pipe, standard input), through short reads and
// interruptions: the system's text when a read fails, and the "grew beyond" text above
// when more than limit bytes come. size_hint: the length expected, where known.
[[nodiscard]] Result<std::vector<std::uint8_t>> read_to_end(
    int fd, std::uint64_t limit = std::numeric_limits<std::uint64_t>::max(), std::size_t size_hint = 0);

// Up to limit bytes from the start of an open file, fewer where it ends; the system's text
// when a read fails.
[[nodiscard]] Result<std::vector<std::uint8_t>> read_head(int fd, std::size_t limit);

// Writes all of data, through short writes and interruptions; the errno of the failure, else 0.
int write_all(int fd, std::span<const std::uint8_t> data);

// The process's file-creation mask, read once before main.
mode_t process_umask();

enum class Stage { Create, Write, Place };
struct Failure {
  Stage stage;  // where it failed: making the temporary, filling it, or putting it in place
  int error;    // errno
};

// Writes data to an unnamed temporary in path's folder (a hidden named one where the file
// system cannot), then gives it the name path: replacing what is there when replace is set,
// else failing with EEXIST at Place. The file gets rw for everyone less the umask. On any
// failure the temporary is gone and path is as it was. A symbolic link at path is replaced,
// never followed.
std::optional<Failure> write_file_atomically(const std::string& path, std::span<const std::uint8_t> data,
                                             bool replace);

}  // namespace file_io
