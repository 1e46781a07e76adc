#pragma once
// Results written into a folder the user chose. Runs on a worker: it writes to disk.
//
// The file is written under a temporary name and then given its final name, which is never
// one that exists already: a clash takes the first free "stem (1).ext", "stem (2).ext", ...
// So a failure leaves nothing behind, and nothing of the user's is ever overwritten.
// Errors, in the order they are checked:
//   "Failed to save {name}: not a file name"            (empty, ".", ".." or ending in "/")
//   "Failed to save {name}: no free name"               (after kMaxSuffix clashes)
//   "Failed to save {name}: {the system's description}" (no folder, no permission, disk full)
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace commands::save {

inline constexpr int kMaxSuffix = 9999;

struct Saved {
  std::string path;     // where the bytes landed
  std::uint64_t bytes;  // how many
};

// The name as given becomes its last path component, so a result never lands outside folder.
// With mtime_from naming a readable file, the written file takes its modification time; an
// unreadable one leaves the time of writing (the bytes matter more than the time).
[[nodiscard]] Result<Saved> save_into(const std::string& folder, std::string_view name,
                                      std::span<const std::uint8_t> data, const std::string& mtime_from);

// "photo.webp" with n = 2 gives "photo (2).webp"; a name without extension gets the suffix
// at its end; a leading dot (".hidden") is not an extension.
std::string numbered(std::string_view name, int n);

}  // namespace commands::save
