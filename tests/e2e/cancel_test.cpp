// Cards removed while a batch compresses in the real window: their queued compressions never
// run. Clear stays refused until the batch is done (a real click on it changes nothing). The statistics count every compression that ran; a small file
// compressed afterwards goes through the same queue in order of arrival, so once its card is
// done, anything still queued before it would have run and been counted too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/app.hpp"
#include "support/fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::App;
using nlohmann::json;

std::vector<std::string> photos(const fs::path& dir, int count) {
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    paths.push_back((dir / ("photo" + std::to_string(i) + ".jpg")).string());
    const auto bytes = fixtures::noisy_jpeg(2000, 1400, static_cast<std::uint32_t>(i + 1));
    std::ofstream(paths.back(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  return paths;
}

json statuses(App& app) {
  return app.driver().execute(
      "return [...document.querySelectorAll('[data-testid=\"file-card\"]')].map((c) => [c.getAttribute('aria-label'), "
      "c.dataset.status]);");
}

int count_of(App& app, const std::string& status) {
  int n = 0;
  for (const auto& card : statuses(app)) n += card[1] == status;
  return n;
}

void drop(App& app, const std::vector<std::string>& paths) {
  app.driver().execute(
      R"JS(void fetch("pixmint://localhost/shell/automation_drop", { method: "POST", body: JSON.stringify({ paths: arguments[0] }) });)JS",
      {paths});
}

void click(App& app, const std::string& selector) {
  app.driver().execute("document.querySelector(arguments[0]).click();", {selector});
}

long long total_compressions(App& app) {
  const auto r = app.invoke("get_total_compressions", json::object());
  return r.value("ok", false) ? r["value"].get<long long>() : -1;
}

// A small file dropped and compressed on its own; true once its card is done.
bool compress_marker(App& app) {
  const auto marker = app.desk().tmp() / "marker.png";
  const auto bytes = fixtures::png(64, 48, 2, 8);
  std::ofstream(marker, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  drop(app, {marker.string()});
  if (!desktop::eventually([&] { return count_of(app, "idle") == 1; }, 60s)) return false;
  click(app, "button[aria-label=\"Compress\"]");
  return desktop::eventually(
      [&] {
        for (const auto& card : statuses(app)) {
          if (card[0] == "marker.png") return card[1] == "success";
        }
        return false;
      },
      300s);
}

TEST(Cancel, RemovedCardsQueuedCompressionsNeverRun) {
  App app;
  // The page sends a few compressions ahead of what the engine runs and holds the rest; the
  // removed cards are the last four, so several photos must finish before any of them could be
  // sent. With only one to spare, a loaded machine could finish one while the removal clicks
  // were still on their way (the page shows results in batches, so the check below can lag).
  constexpr int kPhotos = 12, kRemoved = 4;
  const auto paths = photos(app.desk().tmp(), kPhotos);
  ASSERT_TRUE(desktop::eventually([&] { return app.driver().execute("return !!document.querySelector('button[aria-label=\"Compress\"]');"); }));
  drop(app, paths);
  ASSERT_TRUE(desktop::eventually([&] { return count_of(app, "idle") == kPhotos; }, 60s));
  click(app, "button[aria-label=\"Compress\"]");
  // The last cards wait behind photos that take a while each: removed at once, they are queued
  // (in the page or the engine), not running.
  ASSERT_TRUE(desktop::eventually([&] { return count_of(app, "processing") == kPhotos; }, 30s)) << statuses(app).dump();
  ASSERT_EQ(count_of(app, "success"), 0) << "the batch moved faster than the test";
  for (int i = kPhotos - kRemoved; i < kPhotos; ++i) {
    click(app, "[role=\"row\"][aria-label=\"photo" + std::to_string(i) + ".jpg\"] button[aria-label=\"Remove\"]");
  }
  ASSERT_TRUE(desktop::eventually([&] { return statuses(app).size() == kPhotos - kRemoved; }));

  // A real click on Clear mid-batch: the button is disabled and the cards stay.
  const auto clear = app.driver().execute(R"JS(
    const b = document.querySelector('button[aria-label="Clear"]');
    const r = b.getBoundingClientRect();
    return [b.disabled, Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
  )JS");
  EXPECT_EQ(clear[0], true);
  const json pointer = {{"type", "pointer"},
                        {"id", "mouse"},
                        {"parameters", {{"pointerType", "mouse"}}},
                        {"actions", json::array({{{"type", "pointerMove"}, {"origin", "viewport"}, {"x", clear[1]}, {"y", clear[2]}, {"duration", 0}},
                                                 {{"type", "pointerDown"}, {"button", 0}},
                                                 {{"type", "pointerUp"}, {"button", 0}}})}};
  app.driver().actions(json::array({pointer}));
  EXPECT_EQ(statuses(app).size(), static_cast<std::size_t>(kPhotos - kRemoved));

  ASSERT_TRUE(desktop::eventually([&] { return count_of(app, "success") == kPhotos - kRemoved; }, 600s))
      << statuses(app).dump();
  EXPECT_EQ(statuses(app).size(), static_cast<std::size_t>(kPhotos - kRemoved)) << "Clear took cards mid-batch";

  ASSERT_TRUE(compress_marker(app)) << statuses(app).dump();
  const long long expected = kPhotos - kRemoved + 1;
  long long counted = -1;
  EXPECT_TRUE(desktop::eventually([&] { return (counted = total_compressions(app)) >= expected; }, 30s));
  EXPECT_EQ(counted, expected) << "compressions of removed cards ran";
}

}  // namespace
