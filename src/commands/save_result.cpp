// A kept result saved into a folder the user chose (the page's "save all").
#include <string>

#include "commands/args.hpp"
#include "commands/commands.hpp"
#include "commands/json.hpp"
#include "commands/save_file.hpp"
#include "common/file_io.hpp"

namespace commands {

// {"folder", "name", "resultId", "mtimeSource"?} -> {"path": where it landed, "bytes": n}. The
// name never replaces a file (a clash takes a numbered name, commands/save_file.hpp); with
// mtimeSource naming a dropped file, the saved file takes its modification time. Each file is
// its own call, so the page can show progress and a failure names its file.
void save_result(const Context& ctx, const std::string& body, ReplyFn reply) {
  auto state = require_state(ctx, "save_result");
  if (!state) return reply(error_reply(state.error()));
  const Args args("save_result", body);
  auto folder = args.required_string("folder");
  if (!folder) return reply(error_reply(folder.error()));
  auto name = args.required_string("name");
  if (!name) return reply(error_reply(name.error()));
  auto result = args.required_string("resultId");
  if (!result) return reply(error_reply(result.error()));
  auto mtime = args.optional_string("mtimeSource");
  if (!mtime) return reply(error_reply(mtime.error()));

  const auto path = (*state)->results.path(*result);
  if (!path) return reply(error_reply("Failed to save " + *name + ": Unknown result: " + *result));
  std::string mtime_from;
  if (*mtime) mtime_from = (*state)->sources.path(**mtime).value_or("");
  auto bytes = file_io::read_file(*path);
  if (!bytes) return reply(error_reply("Failed to save " + *name + ": " + bytes.error()));
  auto saved = save::save_into(*folder, *name, *bytes, mtime_from);
  if (!saved) return reply(error_reply(saved.error()));
  std::string out = "{\"path\":";
  json::append_string(out, saved->path);
  out += ",\"bytes\":" + std::to_string(saved->bytes) + "}";
  reply(ok_json(std::move(out)));
}

}  // namespace commands
