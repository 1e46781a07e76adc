#pragma once
// The command surface: eight commands and the page's reference commands, matched by exact name, each run as its own task
// on the async runtime with exactly one reply.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "state/app_state.hpp"
#include "runtime/async_runtime.hpp"

namespace commands {

// One reply: the JSON text of the value, or (ok false) a JSON string holding the error text.
struct Reply {
  bool ok = false;
  std::string json;
};
using ReplyFn = std::function<void(Reply)>;

// Window operations that commands may ask of the shell. Implementations hop to the UI
// thread themselves; callers never wait. An error when the shell can no longer take the
// request (it is shutting down).
class WindowOps {
 public:
  virtual ~WindowOps() = default;
  [[nodiscard]] virtual Status set_background_color(std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                                    std::uint8_t a) = 0;
};

struct Context {
  std::shared_ptr<state::AppState> state;  // null until the setup hook has registered it
  std::shared_ptr<WindowOps> window;     // null without a window
  runtime::AsyncRuntime* runtime = nullptr;
};

// Whether name is one of the commands, exactly as written.
bool is_command(std::string_view name);

// Starts the command and returns at once; false when the name is not one of ours
// (the shell then answers with unknown_command_error).
bool dispatch(const Context& ctx, std::string_view name, std::string body, ReplyFn reply);

std::string unknown_command_error(std::string_view name);

// Helpers for replies.
Reply ok_json(std::string json);
Reply error_reply(std::string_view text);

}  // namespace commands
