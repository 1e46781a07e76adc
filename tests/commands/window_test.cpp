// set_window_background_color: the colour text rules and the hand-off to the window.
#include <gtest/gtest.h>

#include "commands/commands.hpp"
#include "commands/json.hpp"
#include "commands/window.hpp"

namespace {

using commands::Rgba;

// Leading hash signs are dropped, however many there are in these rows, and the rest is read as
// two-character channels. Six characters leave alpha at 255; eight set it, so 80 gives 128. A plus
// sign may stand in for the first digit: "+f" is 15 and "+0" is 0.
TEST(ParseColor, AcceptedTexts) {
  struct Case {
    std::string text;
    Rgba want;
  };
  const Case cases[] = {
      {"#0f0f0e", {15, 15, 14, 255}}, {"0F0F0E80", {15, 15, 14, 128}}, {"##ff0000", {255, 0, 0, 255}},
      {"+f+f+f", {15, 15, 15, 255}},  {"aBcDeF", {171, 205, 239, 255}}, {"#000000+0", {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    auto got = commands::parse_color(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ParseColor, RejectedTexts) {
  const std::string prefix = "Invalid color format: ";
  struct Case {
    std::string text;
    std::string error;
  };
  // The length is checked before the digits and counts bytes after the hash signs, so three
  // two-byte letters pass as six and then fail on red. The error names the first channel that
  // can't be read. A minus, a space or a second plus is not accepted as a digit.
  const Case cases[] = {
      {"#fff", "expected 6 or 8 hex characters, got 3"},
      {"", "expected 6 or 8 hex characters, got 0"},
      {"#", "expected 6 or 8 hex characters, got 0"},
      {"#ff00001", "expected 6 or 8 hex characters, got 7"},
      {"\xc3\xa9\xc3\xa9\xc3\xa9", "red channel must be valid hex"},  // six bytes, not hex
      {"12345G", "blue channel must be valid hex"},
      {"GG0000", "red channel must be valid hex"},
      {"00GG00", "green channel must be valid hex"},
      {"-1-1-1", "red channel must be valid hex"},
      {"++0000", "red channel must be valid hex"},
      {"000000 f", "alpha channel must be valid hex"},
      {"000000fG", "alpha channel must be valid hex"},
      {"00 000", "green channel must be valid hex"},
  };
  for (const auto& c : cases) {
    auto got = commands::parse_color(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error(), prefix + c.error) << c.text;
  }
}

// Records each colour it is handed. While closed is set it refuses and records nothing.
class FakeWindow : public commands::WindowOps {
 public:
  Status set_background_color(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) override {
    if (closed) return fail("the window is closing");
    got.push_back({r, g, b, a});
    return {};
  }
  bool closed = false;
  std::vector<Rgba> got;
};

commands::Reply call(const commands::Context& ctx, const std::string& body) {
  commands::Reply out;
  // The callback writes to a local by reference, so this helper relies on the reply being
  // delivered before the command returns.
  commands::set_window_background_color(ctx, body, [&](commands::Reply r) { out = std::move(r); });
  return out;
}

TEST(SetWindowBackgroundColor, HandsTheColourToTheWindow) {
  auto window = std::make_shared<FakeWindow>();
  commands::Context ctx{nullptr, window, nullptr};
  auto r = call(ctx, R"({"color":"0F0F0E80"})");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.json, "null");
  ASSERT_EQ(window->got.size(), 1u);
  EXPECT_EQ(window->got[0], (Rgba{15, 15, 14, 128}));

  // A colour that can't be parsed must be answered before the window is reached, hence the
  // unchanged count below.
  r = call(ctx, R"({"color":"12345G"})");
  EXPECT_EQ(r.json, commands::json::string_value("Invalid color format: blue channel must be valid hex"));
  EXPECT_EQ(window->got.size(), 1u);  // unchanged

  // The window's own error text is carried through behind the command's prefix.
  window->closed = true;
  r = call(ctx, R"({"color":"#ffffff"})");
  EXPECT_EQ(r.json, commands::json::string_value("Failed to set background color: the window is closing"));

  // A context without a window gets an error reply; the null pointer must not be followed.
  r = call(commands::Context{nullptr, nullptr, nullptr}, R"({"color":"#ffffff"})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, commands::json::string_value("Failed to set background color: no window is open"));
}

}  // namespace
