/*
 * Opens a path once and takes every answer from that descriptor: the optional file-type check, the
 * leading bytes and the format detected in them. The first step that fails ends the call with its
 * own failure kind.
 */
#include "image/sniff.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/file_io.hpp"
#include "common/text.hpp"

namespace image {

std::expected<Sniffed, SniffFailure> sniff_file(const std::string& path, bool regular_only) {
  using Kind = SniffFailure::Kind;
  const auto failed = [](Kind kind, std::string text) { return std::unexpected(SniffFailure{kind, std::move(text)}); };
  const file_io::Fd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  // errno is turned into text before another system call can replace it.
  if (!fd) return failed(Kind::Open, text::os_error(errno));
  struct stat st{};
  if (regular_only) {
    if (::fstat(fd.get(), &st) != 0) return failed(Kind::Read, text::os_error(errno));
    if (!S_ISREG(st.st_mode)) return failed(Kind::NotRegular, "not a regular file");
  }
  auto head = file_io::read_head(fd.get(), kSniffBytes);
  if (!head) return failed(Kind::Read, head.error());
  auto format = detect_format(*head);
  if (!format) return failed(Kind::NotAnImage, format.error());
  return Sniffed{*format, std::move(*head), st};
}

}  // namespace image
