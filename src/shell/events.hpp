#pragma once
// The JSON of the events the shell sends to the page, and the script that delivers them.
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"

namespace shell::events {

inline constexpr std::string_view kDragDrop = "drag-drop";
inline constexpr std::string_view kSingleInstance = "single-instance";

struct Point {
  double x;
  double y;
};

// Window drag-and-drop events; positions in physical pixels.
std::string drag_enter(const std::vector<std::string>& paths, Point position);
std::string drag_over(Point position);
// ids, when given, name each path for the page's reference commands, in the same order.
std::string drag_drop(const std::vector<std::string>& paths, Point position,
                      const std::vector<std::string>& ids = {});
std::string drag_leave();

// {"args": [...], "cwd": "..."} in that order.
std::string payload_json(const Payload& payload);

// A script that hands payload_json to the page's listeners of event.
std::string emit_script(std::string_view event, std::string_view payload_json);

}  // namespace shell::events
