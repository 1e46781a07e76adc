/*
 * Expands a drop into a flat list of files and registers each under an id. expand does the disk
 * work, folders::take_drop adds the ids and warns about images over the cap, and the command wraps
 * that as JSON.
 */
#include "commands/folders.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "commands/args.hpp"
#include "commands/commands.hpp"
#include "commands/json.hpp"
#include "image/folder_walk.hpp"

namespace commands::folders {

namespace fs = std::filesystem;

Expanded expand(const std::vector<std::string>& paths, std::size_t max_files) {
  Expanded out;
  std::size_t taken = 0;
  for (const auto& path : paths) {
    std::error_code ec;
    // The error_code form does not throw; a missing or unreadable path counts as no folder and is
    // kept as given.
    if (!fs::is_directory(path, ec)) {
      out.paths.push_back(path);
      continue;
    }
    // The cap is shared by all folders of the drop: with 9990 of 10000 taken, the next folder may
    // give 10. The min keeps the unsigned subtraction from wrapping.
    auto walked = image::walk_folder(path, {.max_images = max_files - std::min(max_files, taken)});
    std::vector<std::string> found;
    for (auto& i : walked.images) found.push_back(std::move(i.path));
    for (auto& u : walked.unreadable) found.push_back(std::move(u.path));
    // Compares paths by component, not by character: "a/z.png" comes before "a-b/c.png", although
    // '-' sorts before '/'. Each folder is sorted alone, so the order of the drop stays.
    std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) { return fs::path(a) < fs::path(b); });
    // Only images use up the cap; unreadable entries and files dropped directly do not.
    taken += walked.images.size();
    out.left_out += walked.left_out;
    out.paths.insert(out.paths.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  return out;
}

Taken take_drop(state::AppState& state, const std::vector<std::string>& paths) {
  // Uses the default cap, which is why the warning can print kMaxFolderFiles.
  auto found = expand(paths);
  if (found.left_out > 0) {
    std::fprintf(stderr, "Warning: a dropped folder holds more than %zu images; %zu were left out\n", kMaxFolderFiles,
                 found.left_out);
  }
  Taken out{std::move(found.paths), {}};
  out.ids.reserve(out.paths.size());
  // One id per path in the same order, so ids[i] belongs to paths[i]. Repeated paths are not
  // merged.
  for (const auto& p : out.paths) out.ids.push_back(state.sources.add(p));
  return out;
}

}  // namespace commands::folders

namespace commands {

// {"paths": [path, ...]} -> {"paths": [...], "ids": [...]}: a drop as the window hands it to the
// page, for `pixmint invoke` (the window calls folders::take_drop itself).
void take_drop(const Context& ctx, const std::string& body, ReplyFn reply) {
  auto state = require_state(ctx, "take_drop");
  if (!state) return reply(error_reply(state.error()));
  const Args args("take_drop", body);
  auto paths = args.required_strings("paths");
  if (!paths) return reply(error_reply(paths.error()));
  const auto taken = folders::take_drop(**state, *paths);
  std::string out = "{\"paths\":[";
  for (std::size_t i = 0; i < taken.paths.size(); ++i) {
    if (i > 0) out += ',';
    json::append_string(out, taken.paths[i]);
  }
  out += "],\"ids\":[";
  for (std::size_t i = 0; i < taken.ids.size(); ++i) {
    if (i > 0) out += ',';
    json::append_string(out, taken.ids[i]);
  }
  // An empty drop gives two empty arrays, not an error.
  reply(ok_json(out + "]}"));
}

}  // namespace commands
