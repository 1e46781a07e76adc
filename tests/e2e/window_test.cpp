// The real window: how it looks, the bridge from the page, and what closing it cleans up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/app.hpp"
#include "support/fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using desktop::App;

bool near(std::array<int, 3> got, std::array<int, 3> want, int tolerance) {
  for (int i = 0; i < 3; ++i) {
    if (std::abs(got[i] - want[i]) > tolerance) return false;
  }
  return true;
}

std::string rgb_text(std::array<int, 3> c) {
  return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
}

// The colour most pixels of a box have.
std::array<int, 3> dominant(const desktop::Desktop::Screenshot& s, int x0, int y0, int x1, int y1) {
  std::map<std::array<int, 3>, int> counts;
  for (int y = y0; y < y1; y += 3) {
    for (int x = x0; x < x1; x += 3) ++counts[s.at(x, y)];
  }
  return std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
}

TEST(Window, OpensTitledPixmintWithTheDarkBackground) {
  App app;
  const auto id = app.window();
  ASSERT_FALSE(id.empty());
  const auto inner = app.driver().execute("return [window.innerWidth, window.innerHeight];");
  EXPECT_EQ(inner, nlohmann::json({800, 600}));

  const auto g = app.desk().geometry(id);
  ASSERT_GT(g.height, 600) << g.x << "," << g.y << " " << g.width << "x" << g.height;
  const auto shot = app.desk().screenshot();
  const std::array<int, 3> bg = {15, 15, 14};
  // The title bar has no background of its own: the window colour shows through it.
  const auto title_bar = shot.at(g.x + 30, g.y + 20);
  EXPECT_TRUE(near(title_bar, bg, 1)) << rgb_text(title_bar);
  const auto page = dominant(shot, g.x + 50, g.y + g.height - 500, g.x + g.width - 50, g.y + g.height - 150);
  EXPECT_TRUE(near(page, bg, 2)) << rgb_text(page);
}

TEST(Window, BridgeCarriesCommandsAndErrors) {
  App app;
  const auto dir = app.desk().tmp();
  const fixtures::Bytes bytes = {137, 80, 78, 71, 0, 255, 10};
  { std::ofstream(dir / "in.bin", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size()); }

  auto r = app.invoke("read_file", {{"path", (dir / "in.bin").string()}});
  ASSERT_TRUE(r["ok"]) << r.dump();
  EXPECT_EQ(r["value"], nlohmann::json(bytes));  // a JSON array of byte values, as the command writes it

  r = app.invoke("read_file", {{"path", (dir / "missing").string()}});
  EXPECT_EQ(r["error"], "Failed to read file " + (dir / "missing").string() + ": No such file or directory");
  EXPECT_EQ(r["type"], "string");
  r = app.invoke("Compress_Image", nlohmann::json::object());
  EXPECT_FALSE(r["ok"]);
  EXPECT_EQ(r["error"], "command Compress_Image not found");
  r = app.invoke("get_total_compressions", nlohmann::json::object());
  EXPECT_TRUE(r["ok"]) << r.dump();

  // prepare_drag_file with a Uint8Array body; the files stay until the window closes.
  const auto png = fixtures::png(400, 200, 6, 8);
  const auto paths = app.driver().execute_async(R"JS(
    const [data, done] = arguments;
    PixmintBridge.invoke("prepare_drag_file", { data: new Uint8Array(data), filename: "../a-compressed.png" })
      .then(done, (e) => done({ error: e }));
  )JS", {png});
  ASSERT_TRUE(paths.is_array()) << paths.dump();
  // In a folder of this run's own under the temporary directory.
  const fs::path run_dir = fs::path(paths[0].get<std::string>()).parent_path();
  EXPECT_EQ(run_dir.parent_path(), dir);
  EXPECT_TRUE(run_dir.filename().string().starts_with("pixmint-drag-")) << run_dir;
  EXPECT_EQ(paths[0], (run_dir / "a-compressed.png").string());
  EXPECT_EQ(paths[1], (run_dir / "icon_a-compressed.png").string());
  EXPECT_EQ(fixtures::read_file(paths[0].get<std::string>()), png);

  // The colour reaches the window behind the page, title bar included.
  r = app.invoke("set_window_background_color", {{"color", "#ff0000"}});
  EXPECT_TRUE(r["ok"]) << r.dump();
  EXPECT_TRUE(r["value"].is_null());
  const auto g = app.desk().geometry(app.window());
  EXPECT_TRUE(desktop::eventually([&] { return near(app.desk().screenshot().at(g.x + 30, g.y + 20), {255, 0, 0}, 1); }));
  r = app.invoke("set_window_background_color", {{"color", "12345G"}});
  EXPECT_EQ(r["error"], "Invalid color format: blue channel must be valid hex");

  // Closing the window ends the app, and its teardown removes this run's files.
  app.driver().end_session();
  EXPECT_TRUE(desktop::eventually([&] { return !fs::exists(run_dir); }));
}

// A request body of several MB (a command that carries bytes as a JSON array) arrives whole in one request.
TEST(Window, LargeRequestBodiesArriveWhole) {
  App app;
  std::vector<std::uint8_t> data(3 << 20);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>((i * 7919) >> 3);
  const auto paths = app.driver().execute_async(R"JS(
    const [n, done] = arguments;
    const data = new Uint8Array(n);
    for (let i = 0; i < n; i++) data[i] = (i * 7919) >>> 3;
    PixmintBridge.invoke("prepare_drag_file", { data, filename: "large.bin" }).then(done, (e) => done({ error: e }));
  )JS", {data.size()});
  ASSERT_TRUE(paths.is_array()) << paths.dump();
  EXPECT_EQ(fixtures::read_file(paths[0].get<std::string>()), data);
}

TEST(Window, ThePageNeverNavigatesAway) {
  App app;
  app.driver().execute("location.href = 'file:///etc/hostname';");
  app.driver().execute("window.open('https://example.invalid/');");
  ::usleep(500'000);
  EXPECT_EQ(app.driver().execute("return location.href;"), "pixmint://localhost/");
}

}  // namespace
