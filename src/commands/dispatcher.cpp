/*
 * Finds a command by name in a fixed table and runs its handler as a task on the runtime, turning
 * exceptions into error replies. The helpers below build the replies handlers send, choosing
 * between raw data and JSON by the caller's context.
 */
#include "commands/dispatcher.hpp"

#include "commands/commands.hpp"
#include "commands/json.hpp"
#include "common/file_io.hpp"

namespace commands {

namespace {

using Handler = void (*)(const Context&, const std::string&, ReplyFn);

struct Entry {
  std::string_view name;
  Handler handler;
  bool page = true;  // the page may call it
};

// Searched from the top and the first match wins, so names must be unique. A name may differ from
// its function, as cancel_compressions does.
constexpr Entry kTable[] = {
    {"compress_image", compress_image},
    {"read_file", read_file},
    {"prepare_drag_file", prepare_drag_file},
    {"set_window_background_color", set_window_background_color},
    {"get_total_compressions", get_total_compressions},
    {"get_total_memory_saved", get_total_memory_saved},
    {"get_average_compression_percent", get_average_compression_percent},
    {"get_file_type_stats", get_file_type_stats},
    {"probe_sources", probe_sources},
    {"release_results", release_results},
    {"cancel_compressions", cancel},
    {"card_picture", card_picture},
    {"full_picture", full_picture},
    {"save_result", save_result},
    // Only the shell and `pixmint invoke` name paths; the page refers to the ids it gets.
    {"take_drop", take_drop, false},
};

}  // namespace

// Ignores the page flag: take_drop is a command here, yet dispatch returns false for it when the
// page calls.
bool is_command(std::string_view name) {
  for (const auto& e : kTable) {
    if (e.name == name) return true;
  }
  return false;
}

bool dispatch(const Context& ctx, std::string_view name, std::string body, ReplyFn reply) {
  for (const auto& e : kTable) {
    // A command closed to the page is skipped like an unknown name, so the loop ends in false and
    // reply is never called. The caller must keep its own copy to answer with.
    if (e.name != name || (ctx.from_page && !e.page)) continue;
    // One task per request; the dispatcher never waits for it.
    ctx.runtime->spawn([ctx, handler = e.handler, body = std::move(body), reply = std::move(reply)]() mutable {
      try {
        // reply is passed as a copy, so the catch blocks can still use it. They cover only what
        // runs inside this call, not a callback the handler leaves to run later.
        handler(ctx, body, reply);
      } catch (const std::exception& ex) {
        reply(error_reply(std::string("command failed: ") + ex.what()));
      } catch (...) {
        // Anything else thrown must still answer, or the page waits forever.
        reply(error_reply("command failed: unknown error"));
      }
    });
    // Must follow the spawn directly: body and reply have been moved from and cannot serve another
    // round.
    return true;
  }
  return false;
}

std::string unknown_command_error(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

Reply ok_json(std::string json) { return Reply{true, std::move(json)}; }

Reply error_reply(std::string_view text) { return Reply{false, json::string_value(text)}; }

Reply bytes_reply(const Context& ctx, std::vector<std::uint8_t> bytes, std::string mime) {
  // Filled by position, so the order of Reply's fields matters here: ok, json, mime, bytes, path.
  if (ctx.binary) return Reply{true, {}, std::move(mime), std::move(bytes), {}};
  std::string out;
  json::append_byte_array(out, bytes);
  return ok_json(std::move(out));
}

Reply file_reply(const Context& ctx, std::string path, std::string mime) {
  // The file is not opened here, so a missing one goes unnoticed at this point; only the JSON
  // route below reports a read error.
  if (ctx.binary) return Reply{true, {}, std::move(mime), {}, std::move(path)};
  auto bytes = file_io::read_file(path);
  if (!bytes) return error_reply("Failed to read file " + path + ": " + bytes.error());
  return bytes_reply(ctx, std::move(*bytes), std::move(mime));
}

Result<std::shared_ptr<state::AppState>> require_state(const Context& ctx, std::string_view command) {
  if (!ctx.state) return fail("state not managed for command `" + std::string(command) + "`");
  return ctx.state;
}

}  // namespace commands
