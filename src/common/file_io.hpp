#pragma once
// Writing whole files so that a failure (a full disk, a file-size limit, a kill) never leaves
// a partial file under the final name nor a stray temporary beside it.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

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

 private:
  int fd_;
};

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
