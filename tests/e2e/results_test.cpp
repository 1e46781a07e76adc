// What a user does with results in the real window: drag a finished card out into another
// client, compare before and after with the divider, and read the statistics the database holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/app.hpp"
#include "support/fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using desktop::App;

// Helper windows sit to the right of the app's 800-pixel window.
constexpr int kHelperX = 900, kHelperY = 100;

fs::path write_fixture(const fs::path& path, const fixtures::Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return path;
}

// The files arrive the way the shell hands over a desktop drop.
void drop(App& app, const std::vector<std::string>& paths) {
  // The bar shows once the page listens for drops.
  ASSERT_TRUE(desktop::eventually(
      [&] { return app.driver().execute("return !!document.querySelector('button[aria-label=\"Compress\"]');"); }));
  app.driver().execute(
      R"JS(void fetch("pixmint://localhost/shell/automation_drop", { method: "POST", body: JSON.stringify({ paths: arguments[0] }) });)JS",
      {paths});
}

nlohmann::json statuses(App& app) {
  return app.driver().execute(
      R"JS(return [...document.querySelectorAll('[data-testid="file-card"]')].map((c) => c.dataset.status);)JS");
}

bool all_are(App& app, std::size_t count, const std::string& status) {
  const auto now = statuses(app);
  if (now.size() != count) return false;
  for (const auto& s : now) {
    if (s != status) return false;
  }
  return true;
}

void press(App& app, const std::string& label) {
  app.driver().execute("document.querySelector(`button[aria-label=\"${arguments[0]}\"]`).click();", {label});
}

// Compresses what was dropped and waits for every card to finish.
void drop_and_compress(App& app, const std::vector<std::string>& paths) {
  ASSERT_NO_FATAL_FAILURE(drop(app, paths));
  ASSERT_TRUE(desktop::eventually([&] { return all_are(app, paths.size(), "idle"); }, std::chrono::seconds(60)))
      << statuses(app).dump();
  press(app, "Compress");
  ASSERT_TRUE(desktop::eventually([&] { return all_are(app, paths.size(), "success"); }, std::chrono::seconds(60)))
      << statuses(app).dump();
}

struct Point {
  int x, y;
};

// Screen position of a point of an element, given as fractions of its box.
Point on_screen(App& app, const std::string& selector, double fx, double fy) {
  const auto r = app.driver().execute(R"JS(
    const r = document.querySelector(arguments[0]).getBoundingClientRect();
    return [r.left + r.width * arguments[1], r.top + r.height * arguments[2]];
  )JS",
                                      {selector, fx, fy});
  const auto g = app.desk().geometry(app.window());
  const int title_bar = g.height - 600;
  return {g.x + static_cast<int>(std::lround(r[0].get<double>())),
          g.y + title_bar + static_cast<int>(std::lround(r[1].get<double>()))};
}

// The page's byte-count text: two decimals at most, units up to TB.
std::string format_bytes(double bytes) {
  if (bytes == 0) return "0 Bytes";
  static const char* units[] = {"Bytes", "KB", "MB", "GB", "TB"};
  const int i = std::clamp(static_cast<int>(std::floor(std::log(bytes) / std::log(1024.0))), 0, 4);
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", std::round(bytes / std::pow(1024.0, i) * 100) / 100);
  std::string number = text;
  while (number.back() == '0') number.pop_back();
  if (number.back() == '.') number.pop_back();
  return number + " " + units[i];
}

// The card's small result picture is made after the result lands and replaces the source's;
// a press on the card is meant for the card once its picture has settled.
bool picture_settled(App& app) {
  const auto shown = [&] {
    return app.driver().execute(
        "const i = document.querySelector('[data-testid=\"card-picture\"] img'); return i ? i.src : '';");
  };
  return desktop::eventually([&] {
    const auto before = shown();
    ::usleep(1'500'000);
    return before != "" && shown() == before;
  });
}

TEST(Results, AFinishedCardDraggedOutArrivesAsTheCompressedFile) {
  App app;
  // JPEG output is the same for the same input every time, so a second run can stand for the card.
  const auto source = write_fixture(app.desk().tmp() / "photo.jpg", fixtures::jpeg(300, 200, 3));
  ASSERT_NO_FATAL_FAILURE(drop_and_compress(app, {source.string()}));

  // What the back end makes of the same file at the same level is what the card holds.
  const auto bytes = app.driver().execute_async(R"JS(
    const [path, done] = arguments;
    PixmintBridge.invoke("compress_image", { path, compressionLevel: 75, fileId: "x" })
      .then((r) => done(Array.from(r.compressed_bytes)), (e) => done({ error: e }));
  )JS",
                                                {source.string()});
  ASSERT_TRUE(bytes.is_array()) << bytes.dump();
  ASSERT_TRUE(picture_settled(app));

  desktop::Process target({PIXMINT_DND_HELPER, "target", std::to_string(kHelperX), std::to_string(kHelperY)},
                          app.desk().env(), app.desk().dir() / "target.out", app.desk().dir() / "target.err");
  ASSERT_TRUE(desktop::eventually([&] { return app.desk().windows_named("dnd-target").size() == 1; }));
  const auto from = on_screen(app, "[data-testid=\"file-card\"]", 0.5, 0.4);
  // A user's drag: press on the card and start moving; the page writes the file and hands it to
  // the shell while the button is still down. Only then carry it over to the other client, so
  // that a slow machine does not release the button before the drag has begun.
  const auto xdo = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    app.desk().run(args);
  };
  xdo({"mousemove", std::to_string(from.x), std::to_string(from.y)});
  xdo({"mousedown", "1"});
  for (int i = 1; i <= 6; ++i) xdo({"mousemove", std::to_string(from.x + 4 * i), std::to_string(from.y)});
  // The icon lies in the run's drag folder under the temporary directory.
  const auto icon_written = [&] {
    for (const auto& e : fs::directory_iterator(app.desk().tmp())) {
      if (e.path().filename().string().starts_with("pixmint-drag-") && fs::exists(e.path() / "icon_photo-compressed.jpg")) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(desktop::eventually(icon_written));
  for (int i = 1; i <= 24; ++i) {
    xdo({"mousemove", std::to_string(from.x + 24 + (kHelperX + 100 - from.x - 24) * i / 24),
         std::to_string(from.y + (kHelperY + 100 - from.y) * i / 24)});
  }
  // Released once the other client has seen the drag over it (the pointer twitching meanwhile,
  // for a drag that the shell started late).
  const auto seen = desktop::says(app.desk().dir() / "target.err", "drag-motion");
  int nudge = 0;
  EXPECT_TRUE(desktop::eventually([&] {
    if (seen()) return true;
    xdo({"mousemove", std::to_string(kHelperX + 100 + (++nudge % 2)), std::to_string(kHelperY + 100)});
    return seen();
  }));
  xdo({"mouseup", "1"});

  std::string received;
  ASSERT_TRUE(desktop::eventually([&] {
    received = desktop::read_text(app.desk().dir() / "target.out");
    return !received.empty();
  })) << desktop::read_text(app.desk().dir() / "target.err") << app.log();
  const fs::path file = received.substr(0, received.find('\n'));
  EXPECT_EQ(file.filename(), "photo-compressed.jpg");
  const auto got = fixtures::read_file(file);
  EXPECT_EQ(nlohmann::json(got), bytes);
  EXPECT_EQ(file.parent_path().parent_path(), app.desk().tmp());
  EXPECT_TRUE(file.parent_path().filename().string().starts_with("pixmint-drag-")) << file;
}

TEST(Results, TheComparisonOpensFromTheCardAndItsDividerFollowsThePointer) {
  App app;
  const auto source = write_fixture(app.desk().tmp() / "wide.png", fixtures::png(400, 160, 2, 8));
  ASSERT_NO_FATAL_FAILURE(drop_and_compress(app, {source.string()}));

  ASSERT_TRUE(picture_settled(app));
  const auto picture = on_screen(app, "[data-testid=\"card-picture\"]", 0.5, 0.5);
  app.desk().run({"xdotool", "mousemove", std::to_string(picture.x), std::to_string(picture.y), "click", "1"});
  ASSERT_TRUE(desktop::eventually(
      [&] { return app.driver().execute("return !!document.querySelector('[data-testid=\"comparison-divider\"]');"); }));
  // The opening zoom has run when no animation is left running.
  ASSERT_TRUE(desktop::eventually([&] {
    return app.driver().execute("return document.getAnimations().every((a) => a.playState !== 'running');").get<bool>();
  }));
  EXPECT_EQ(app.driver().execute("return document.querySelector('[role=\"dialog\"] h2').textContent;"), "wide.png");

  const auto handle = on_screen(app, "[data-testid=\"comparison-divider\"]", 0.5, 0.5);
  const auto quarter = on_screen(app, "[data-testid=\"comparison-picture\"]", 0.25, 0.5);
  const auto read_position = [&] {
    return app.driver().execute("return document.querySelector('[data-testid=\"comparison-picture\"]').dataset.position;");
  };
  // Released once the divider has followed the pointer there.
  app.desk().drag(handle.x, handle.y, quarter.x, quarter.y, {{}, [&] {
                    const auto p = read_position();
                    return p.is_string() && std::abs(std::stod(p.get<std::string>()) - 25) < 3;
                  }});
  const auto position = read_position();
  // A few pixels of window frame may shift the screen position.
  EXPECT_NEAR(std::stod(position.get<std::string>()), 25, 3) << position.dump();
  // Released: moving on no longer carries the divider, once the page has seen the move.
  app.driver().execute("window.__moves = 0; document.addEventListener('pointermove', () => window.__moves++);");
  app.desk().run({"xdotool", "mousemove", std::to_string(quarter.x + 60), std::to_string(quarter.y)});
  EXPECT_TRUE(desktop::eventually([&] { return app.driver().execute("return window.__moves;").get<int>() > 0; }));
  EXPECT_EQ(read_position(), position);
}

TEST(Results, TheStatisticsDialogShowsWhatTheDatabaseHolds) {
  App app;
  const auto dir = app.desk().tmp();
  const std::vector<std::string> paths = {write_fixture(dir / "a.png", fixtures::png(120, 80, 2, 8)).string(),
                                          write_fixture(dir / "b.png", fixtures::png(64, 64, 6, 8)).string(),
                                          write_fixture(dir / "c.jpg", fixtures::jpeg(96, 64, 3)).string()};
  ASSERT_NO_FATAL_FAILURE(drop_and_compress(app, paths));

  // The writer records in the background; wait until all three are in the database.
  ASSERT_TRUE(desktop::eventually([&] {
    const auto total = app.invoke("get_total_compressions", nlohmann::json::object());
    return total["ok"] && total["value"] == 3;
  }));
  const auto rows = app.invoke("get_file_type_stats", nlohmann::json::object())["value"];
  const auto saved = app.invoke("get_total_memory_saved", nlohmann::json::object())["value"];
  const auto average = app.invoke("get_average_compression_percent", nlohmann::json::object())["value"];

  press(app, "Analytics");
  ASSERT_TRUE(desktop::eventually([&] {
    return app.driver().execute("return document.querySelectorAll('[data-testid=\"analytics-tile\"]').length;") == 3;
  }));
  const auto tiles = app.driver().execute(
      "return [...document.querySelectorAll('[data-testid=\"analytics-tile\"] span.font-serif')].map((t) => t.textContent);");
  ASSERT_EQ(tiles.size(), 3u) << tiles.dump();
  EXPECT_EQ(tiles[0], "3");
  EXPECT_EQ(tiles[2], std::to_string(static_cast<long long>(std::lround(average.get<double>()))) + "%");
  EXPECT_EQ(tiles[1], format_bytes(saved.get<double>()));

  const auto ticks = app.driver().execute(
      "return [...document.querySelectorAll('.recharts-cartesian-axis-tick-value')].map((t) => t.textContent);");
  nlohmann::json expected_ticks = nlohmann::json::array();
  for (const auto& row : rows) {
    std::string type = row["file_type"];
    for (auto& ch : type) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    expected_ticks.push_back(type);
  }
  EXPECT_EQ(ticks, expected_ticks);
  EXPECT_EQ(app.driver().execute("return document.querySelectorAll('.recharts-bar-rectangle path').length;"),
            rows.size());
  const auto most_used = app.driver().execute("return document.querySelector('[data-testid=\"most-used\"]').textContent;");
  EXPECT_NE(most_used.get<std::string>().find("(" + std::to_string(rows[0]["count"].get<long long>()) + ")"),
            std::string::npos)
      << most_used.dump();
}

}  // namespace
