// Files dragged in from another X client become the page's drag-and-drop events, and a
// result dragged out of the window lands in another client as a real file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/app.hpp"
#include "support/fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::App;

// Helper windows sit to the right of the app's 800-pixel window.
constexpr int kHelperX = 900, kHelperY = 100;

std::vector<std::string> types(const nlohmann::json& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (out.empty() || out.back() != e["type"]) out.push_back(e["type"]);
  }
  return out;
}

TEST(DragDrop, FilesDroppedFromAnotherClientReachThePage) {
  App app;
  const auto dir = app.desk().tmp();
  const std::vector<std::string> files = {(dir / "a.png").string(), (dir / "b c.jpg").string()};
  for (const auto& f : files) std::ofstream(f) << "x";
  desktop::Process source({PIXMINT_DND_HELPER, "source", std::to_string(kHelperX), std::to_string(kHelperY), files[0],
                           files[1]},
                          app.desk().env(), app.desk().dir() / "source.out", app.desk().dir() / "source.err");
  ASSERT_TRUE(desktop::eventually([&] { return app.desk().windows_named("dnd-source").size() == 1; }));
  const auto g = app.desk().geometry(app.window());
  app.collect("drag-drop");

  // Over the window and away again: enter with the paths, moves, then leave.
  const auto page_saw = [&](const std::string& type) {
    return [&app, type] {
      const auto events = app.events("drag-drop");
      return std::any_of(events.begin(), events.end(), [&](const nlohmann::json& e) { return e["type"] == type; });
    };
  };
  ASSERT_TRUE(app.desk().drag(kHelperX + 100, kHelperY + 100, g.x + 400, g.y + 300,
                              {desktop::says(app.desk().dir() / "source.err", "drag-begin"), page_saw("over")}));
  // (released over the window: that was a drop; check the leave path with a second drag below)
  nlohmann::json events;
  ASSERT_TRUE(desktop::eventually([&] {
    events = app.events("drag-drop");
    return !events.empty() && events.back()["type"] == "drop";
  })) << events.dump();
  EXPECT_EQ(types(events), (std::vector<std::string>{"enter", "over", "drop"})) << events.dump();
  EXPECT_EQ(events.front()["paths"], nlohmann::json(files));
  EXPECT_EQ(events.back()["paths"], nlohmann::json(files));
  const auto& pos = events.back()["position"];
  EXPECT_NEAR(pos["x"].get<double>(), 400, 30);
  EXPECT_NEAR(pos["y"].get<double>(), 300 - (g.height - 600), 30);  // below the title bar
  EXPECT_EQ(app.driver().execute("return location.href;"), "pixmint://localhost/");

  // A drag that passes over the window and is released elsewhere ends with a leave.
  app.collect("drag-drop");
  const auto move = [&](int x, int y) { app.desk().run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}); };
  move(kHelperX + 100, kHelperY + 100);
  app.desk().run({"xdotool", "mousedown", "1"});
  for (int i = 1; i <= 12; ++i) {
    move(kHelperX + 100 - i * 50, kHelperY + 150);
    if (i == 2) ASSERT_TRUE(desktop::eventually(desktop::says(app.desk().dir() / "source.err", "drag-begin", 2)));
  }
  ASSERT_TRUE(desktop::eventually([&] {
    move(kHelperX - 500 + 1, kHelperY + 150);
    return page_saw("over")();
  }));
  for (int i = 1; i <= 12; ++i) move(kHelperX - 500 + i * 50, kHelperY + 650);
  // Off the window, and the page told so, before the button comes up.
  ASSERT_TRUE(desktop::eventually([&] {
    move(1000 + (std::rand() % 2), 900);
    return page_saw("leave")();
  }));
  app.desk().run({"xdotool", "mouseup", "1"});
  ASSERT_TRUE(desktop::eventually([&] {
    events = app.events("drag-drop");
    return !events.empty() && events.back()["type"] == "leave";
  })) << events.dump();
  EXPECT_EQ(types(events).front(), "enter");
  EXPECT_EQ(app.driver().execute("return location.href;"), "pixmint://localhost/");
}

TEST(DragDrop, AResultDraggedOutArrivesAsARealFile) {
  App app;
  const auto png = fixtures::png(64, 48, 6, 8);
  const auto paths = app.driver().execute_async(R"JS(
    const [data, done] = arguments;
    PixmintBridge.invoke("prepare_drag_file", { data: new Uint8Array(data), filename: "photo-compressed.png" })
      .then(done, (e) => done({ error: e }));
  )JS", {png});
  ASSERT_TRUE(paths.is_array()) << paths.dump();

  // Outside a press the drag is refused.
  auto refused = app.driver().execute_async(R"JS(
    const [paths, done] = arguments;
    PixmintBridge.startDrag({ item: [paths[0]], icon: paths[1] }).then(() => done("started"), done);
  )JS", nlohmann::json::array({paths}));
  EXPECT_EQ(refused, "drag not started: the mouse button is no longer held");

  // The page starts the drag from its own mousedown, as the results view does.
  app.driver().execute(R"JS(
    const [paths] = arguments;
    window.__drag = "pending";
    window.__released = false;
    document.addEventListener("mouseup", () => { window.__released = true; });
    document.addEventListener("mousedown", () => {
      PixmintBridge.startDrag({ item: [paths[0]], icon: paths[1] })
        .then(() => { window.__drag = "ended"; }, (e) => { window.__drag = "refused: " + e; });
    }, { once: true });
  )JS", nlohmann::json::array({paths}));

  desktop::Process target({PIXMINT_DND_HELPER, "target", std::to_string(kHelperX), std::to_string(kHelperY)},
                          app.desk().env(), app.desk().dir() / "target.out", app.desk().dir() / "target.err");
  ASSERT_TRUE(desktop::eventually([&] { return app.desk().windows_named("dnd-target").size() == 1; }));
  const auto g = app.desk().geometry(app.window());
  EXPECT_TRUE(app.desk().drag(g.x + 400, g.y + 300, kHelperX + 100, kHelperY + 100,
                              {{}, desktop::says(app.desk().dir() / "target.err", "drag-motion")}));

  std::string received;
  EXPECT_TRUE(desktop::eventually([&] {
    received = desktop::read_text(app.desk().dir() / "target.out");
    return !received.empty();
  })) << desktop::read_text(app.desk().dir() / "target.err");
  EXPECT_EQ(received, paths[0].get<std::string>() + "\n");
  EXPECT_EQ(fixtures::read_file(paths[0].get<std::string>()), png);
  EXPECT_TRUE(desktop::eventually([&] { return app.driver().execute("return window.__drag;") == "ended"; }))
      << app.driver().execute("return window.__drag;").dump();
  // The page is told that the button that started the drag is up again.
  EXPECT_EQ(app.driver().execute("return window.__released;"), true);
}

}  // namespace
