/*
 * Builds the JSON text of the shell's page events by string concatenation, and the script that
 * delivers it. The drag events share two fragment writers, so paths and positions look the same in
 * each; names, paths, ids and arguments go through append_string. A finished payload is then given
 * to emit_script with its event name.
 */
#include "shell/events.hpp"

#include "commands/json.hpp"
#include "common/text.hpp"

namespace shell::events {

namespace {

using commands::json::append_string;

void append_paths(std::string& out, const std::vector<std::string>& paths) {
  out += "\"paths\":[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i) out += ',';
    append_string(out, paths[i]);
  }
  out += ']';
}

void append_position(std::string& out, Point p) {
  out += "\"position\":{\"x\":" + text::json_number(p.x) + ",\"y\":" + text::json_number(p.y) + "}";
}

std::string with_paths(std::string_view type, const std::vector<std::string>& paths, Point p) {
  // The header ends in a comma, so a fragment without a leading comma must follow at once.
  std::string out = "{\"type\":\"" + std::string(type) + "\",";
  append_paths(out, paths);
  out += ',';
  append_position(out, p);
  return out + "}";
}

}  // namespace

std::string drag_enter(const std::vector<std::string>& paths, Point position) {
  return with_paths("enter", paths, position);
}

std::string drag_over(Point position) {
  std::string out = "{\"type\":\"over\",";
  append_position(out, position);
  return out + "}";
}

std::string drag_drop(const std::vector<std::string>& paths, Point position, const std::vector<std::string>& ids) {
  std::string out = with_paths("drop", paths, position);
  if (ids.empty()) return out;
  // Drops the closing brace to reopen the object: {...} becomes {...,"ids":["a","b"]}.
  out.pop_back();
  out += ",\"ids\":[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    append_string(out, ids[i]);
  }
  return out + "]}";
}

std::string drag_leave() { return "{\"type\":\"leave\"}"; }

std::string payload_json(const Payload& payload) {
  std::string out = "{\"args\":[";
  for (std::size_t i = 0; i < payload.args.size(); ++i) {
    if (i) out += ',';
    append_string(out, payload.args[i]);
  }
  out += "],\"cwd\":";
  append_string(out, payload.cwd);
  return out + "}";
}

std::string emit_script(std::string_view event, std::string_view payload_json) {
  // JSON is a JavaScript expression; the page may have no host object (a foreign page).
  std::string out = "window.__PIXMINT__&&window.__PIXMINT__.emit(";
  // The event name becomes a string literal here, while the payload is pasted in as it is and so
  // must already be complete JSON.
  append_string(out, event);
  out += ',';
  out += payload_json;
  out += ");";
  return out;
}

}  // namespace shell::events
