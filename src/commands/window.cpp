// set_window_background_color: parse the colour, hand it to the window, do not wait.
#include "commands/window.hpp"

#include "commands/args.hpp"
#include "commands/commands.hpp"

namespace commands {

namespace {

// The -1 for any other byte lies outside 0 to 15, so channel can test for it before combining
// digits.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two hex digits, or "+" and one hex digit (the value is that digit).
std::optional<std::uint8_t> channel(std::string_view pair) {
  // Both bytes are read unchecked, so the caller must pass a full pair. "+f" gives 15, but "f+"
  // fails because the sign counts only in first place.
  if (pair[0] == '+') {
    const int d = hex_digit(pair[1]);
    if (d < 0) return std::nullopt;
    return static_cast<std::uint8_t>(d);
  }
  const int hi = hex_digit(pair[0]);
  const int lo = hex_digit(pair[1]);
  if (hi < 0 || lo < 0) return std::nullopt;
  return static_cast<std::uint8_t>(hi * 16 + lo);
}

}  // namespace

Result<Rgba> parse_color(std::string_view text) {
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  // The length counts bytes left after the strip, and both accepted lengths are even, so each
  // substr below yields a full pair.
  if (text.size() != 6 && text.size() != 8) {
    return fail("Invalid color format: expected 6 or 8 hex characters, got " + std::to_string(text.size()));
  }
  static constexpr std::string_view kNames[] = {"red", "green", "blue", "alpha"};
  // Alpha keeps 255 when only three pairs come: "#ff8000" gives 255, 128, 0, 255.
  std::uint8_t values[4] = {0, 0, 0, 255};
  const std::size_t count = text.size() / 2;
  for (std::size_t i = 0; i < count; ++i) {
    auto v = channel(text.substr(i * 2, 2));
    if (!v) return fail("Invalid color format: " + std::string(kNames[i]) + " channel must be valid hex");
    values[i] = *v;
  }
  return Rgba{values[0], values[1], values[2], values[3]};
}

// Each path replies exactly once. The colour is checked before the window, so a malformed colour
// is reported even when no window is open.
void set_window_background_color(const Context& ctx, const std::string& body, ReplyFn reply) {
  const Args args("set_window_background_color", body);
  auto color = args.required_string("color");
  if (!color) return reply(error_reply(color.error()));
  auto rgba = parse_color(*color);
  if (!rgba) return reply(error_reply(rgba.error()));
  if (!ctx.window) return reply(error_reply("Failed to set background color: no window is open"));
  if (auto set = ctx.window->set_background_color(rgba->r, rgba->g, rgba->b, rgba->a); !set) {
    return reply(error_reply("Failed to set background color: " + set.error()));
  }
  reply(ok_json("null"));
}

}  // namespace commands
