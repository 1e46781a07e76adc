#include "commands/drag_icon.hpp"

#include <filesystem>

#include "common/file_io.hpp"
#include "common/text.hpp"
#include "pipeline/icon.hpp"

namespace commands {

Status write_drag_icon(std::span<const std::uint8_t> data, const std::string& icon_path) {
  auto encoded = pipeline::make_icon(data, std::filesystem::path(icon_path).extension().string());
  if (!encoded) return fail(encoded.error());

  // Replaced whole, so a failed write leaves no half icon to be picked up by a drag.
  if (auto failed = file_io::write_file_atomically(icon_path, *encoded, true)) return fail(text::os_error(failed->error));
  return {};
}

}  // namespace commands
