// set_window_background_color: parse the colour, hand it to the window, do not wait.
#include "commands/args.hpp"
#include "commands/commands.hpp"

namespace commands {

void set_window_background_color(const Context& ctx, const std::string& body, ReplyFn reply) {
  (void)ctx;
  const Args args("set_window_background_color", body);
  auto color = args.required_string("color");
  if (!color) return reply(error_reply(color.error()));
  reply(error_reply("set_window_background_color is not available in this build"));
}

}  // namespace commands
