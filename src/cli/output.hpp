#pragma once
// Writing one result file. The bytes go to a temporary beside the target, which is then
// linked into place (refusing an existing file) or, with force, renamed over it, so a failed
// write never leaves a partial output and never replaces anything unasked. Missing folders
// on the way are created.
//
// Errors: "refusing to overwrite the source file {target}", "{target} exists (use --force
// to replace it)", "cannot write {target}: {system error}".
#include <cstdint>
#include <span>
#include <string>

#include "common/result.hpp"

namespace cli {

[[nodiscard]] Status write_output(const std::string& target, std::span<const std::uint8_t> bytes, bool force,
                                  const std::string& source);

}  // namespace cli
