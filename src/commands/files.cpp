// read_file and prepare_drag_file: the files that cross between the page and the disk.
#include "commands/args.hpp"
#include "commands/commands.hpp"

namespace commands {

void read_file(const Context& ctx, const std::string& body, ReplyFn reply) {
  (void)ctx;
  const Args args("read_file", body);
  auto path = args.required_string("path");
  if (!path) return reply(error_reply(path.error()));
  reply(error_reply("read_file is not available in this build"));
}

void prepare_drag_file(const Context& ctx, const std::string& body, ReplyFn reply) {
  auto state = require_state(ctx, "prepare_drag_file");
  if (!state) return reply(error_reply(state.error()));
  const Args args("prepare_drag_file", body);
  auto data = args.required_bytes("data");
  if (!data) return reply(error_reply(data.error()));
  auto filename = args.required_string("filename");
  if (!filename) return reply(error_reply(filename.error()));
  reply(error_reply("prepare_drag_file is not available in this build"));
}

}  // namespace commands
