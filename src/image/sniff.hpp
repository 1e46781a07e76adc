#pragma once
// A file's format named by its leading bytes, whatever its name, without reading the rest:
// the one sniffer of the command line's inputs, the shell's dropped folders and the page's
// probe. The file is opened without blocking, so a named pipe cannot hold the caller.
#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "image/format.hpp"

namespace image {

// Enough for every signature the detector knows; a HEIF file's brands can run past 32 bytes.
inline constexpr std::size_t kSniffBytes = 64;

struct SniffFailure {
  // Open: the file could not be opened; NotRegular: it is no regular file (asked only when
  // the caller wants regular files); Read: it could not be read; NotAnImage: its bytes are no
  // image signature the detector knows.
  enum class Kind : std::uint8_t { Open, NotRegular, Read, NotAnImage } kind;
  std::string text;  // the system's or the detector's own text, without a prefix
};

struct Sniffed {
  SourceFormat format;
  std::vector<std::uint8_t> head;  // the leading bytes read, at most kSniffBytes
  struct stat status{};  // before the read moved its access time; zero unless regular_only
};

[[nodiscard]] std::expected<Sniffed, SniffFailure> sniff_file(const std::string& path, bool regular_only = true);

}  // namespace image
