#pragma once
// Writing one result file. The bytes go to a temporary beside the target, which is then
// linked into place (refusing an existing file) or, with force, renamed over it, so a failed
// write never leaves a partial output and never replaces anything unasked. Missing folders
// on the way are created.
//
// Errors: "refusing to overwrite the source file {target}", "{target} exists (use --force
// to replace it)", "cannot write {target}: {system error}".
#include <sys/stat.h>

#include <cstdint>
#include <span>
#include <string>

#include "common/result.hpp"

namespace cli {

[[nodiscard]] Status write_output(const std::string& target, std::span<const std::uint8_t> bytes, bool force,
                                  const std::string& source);

// --preserve: gives target the source's modification and access times (to the nanosecond)
// and permission bits (read, write, execute; never set-id or sticky). source is the status
// taken before the source was read, since reading may move its access time.
// Error: "cannot keep the times of {target}: {system error}".
[[nodiscard]] Status keep_source_times(const std::string& target, const struct stat& source);

}  // namespace cli
