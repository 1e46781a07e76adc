#pragma once
// The command surface: eight commands and the page's reference commands, matched by exact name, each run as its own task
// on the async runtime with exactly one reply.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "state/app_state.hpp"
#include "runtime/async_runtime.hpp"

namespace commands {

// One reply: the JSON text of the value, or (ok false) a JSON string holding the error text.
// To a caller that takes them (Context::binary), a picture or file comes as it is instead:
// bytes of type mime, or the file at path to be streamed; json is then empty.
struct Reply {
  bool ok = false;
  std::string json;
  std::string mime;
  std::vector<std::uint8_t> bytes;
  std::string path;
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
  // The caller takes binary replies (the URL scheme's GET requests); others get JSON arrays.
  bool binary = false;
  // The page is calling: commands that take paths of the caller's naming are not for it.
  bool from_page = false;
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
// Bytes of type mime: as they are where ctx takes binary replies, else a JSON array.
Reply bytes_reply(const Context& ctx, std::vector<std::uint8_t> bytes, std::string mime);
// The file at path, of type mime: streamed where ctx takes binary replies, else read into a
// JSON array ("Failed to read file {path}: {error}" when it cannot be).
Reply file_reply(const Context& ctx, std::string path, std::string mime);

}  // namespace commands
