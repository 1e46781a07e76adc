/*
 * Turns the arguments and working directory of a repeated launch into one readable line, prints it
 * on standard error, then emits the event with the same payload as JSON.
 */
#include "app/second_launch.hpp"

#include <cstdio>

#include "common/text.hpp"
#include "shell/events.hpp"

namespace app {

std::string second_launch_line(const shell::Payload& payload) {
  std::string args = "[";
  for (std::size_t i = 0; i < payload.args.size(); ++i) {
    if (i) args += ", ";
    args += text::quoted(payload.args[i]);
  }
  args += "]";
  return "Single instance triggered with args: " + args + ", cwd: " + payload.cwd;
}

void on_second_launch(const shell::Payload& payload, shell::EventSink& events) {
  std::fprintf(stderr, "%s\n", second_launch_line(payload).c_str());
  auto sent = events.emit(shell::events::kSingleInstance, shell::events::payload_json(payload));
  // A failed emit is only reported; the line above has been printed by then either way.
  if (!sent) std::fprintf(stderr, "Warning: Failed to emit single-instance event: %s\n", sent.error().c_str());
}

}  // namespace app
