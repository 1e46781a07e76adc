// Saving results through the real folder chooser in the real window. The chooser opens on the
// last folder used, so accepting it is enough to choose one: no typing into the toolkit's
// dialog. Cancelled, it saves nothing and says nothing; accepted, it shows its progress, writes
// every result it can and ends with a summary that names each failure. The page's writes are
// held at its fetch until the test lets each go, so what is shown meanwhile, and a folder that
// vanishes after it was chosen, happen by construction rather than by timing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/decoders/decoders.hpp"
#include "support/app.hpp"
#include "support/fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::App;
using nlohmann::json;

fs::path put(const fs::path& path, const fixtures::Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

json statuses(App& app) {
  return app.driver().execute(
      "return [...document.querySelectorAll('[data-testid=\"file-card\"]')].map((c) => c.dataset.status);");
}

void drop_and_compress(App& app, const std::vector<std::string>& paths) {
  ASSERT_TRUE(desktop::eventually([&] { return app.driver().execute("return !!document.querySelector('button[aria-label=\"Compress\"]');"); }));
  app.driver().execute(
      R"JS(void fetch("pixmint://localhost/shell/automation_drop", { method: "POST", body: JSON.stringify({ paths: arguments[0] }) });)JS",
      json::array({json(paths)}));  // braces alone would read two paths as a key and its value
  const json idle(paths.size(), "idle"), success(paths.size(), "success");
  ASSERT_TRUE(desktop::eventually([&] { return statuses(app) == idle; }, 60s)) << statuses(app).dump();
  app.driver().execute("document.querySelector('button[aria-label=\"Compress\"]').click();");
  ASSERT_TRUE(desktop::eventually([&] { return statuses(app) == success; }, 120s)) << statuses(app).dump();
}

// Records every text the save's status box shows, in order, and holds each write the page asks
// the shell for until release() names it.
void watch_and_hold(App& app) {
  app.driver().execute(R"JS(
    window.__said = [];
    const box = () => document.querySelector('[role="status"][aria-label="Save all"]');
    new MutationObserver(() => {
      const text = box() ? box().textContent : "";
      if (text && window.__said[window.__said.length - 1] !== text) window.__said.push(text);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
    window.__held = [];
    const fetch = window.fetch.bind(window);
    window.fetch = (input, init) => {
      const url = new URL(typeof input === "string" ? input : input.url);
      if (!url.pathname.endsWith("/shell/save_file")) return fetch(input, init);
      return new Promise((resolve, reject) => window.__held.push({
        name: url.searchParams.get("name"),
        result: url.searchParams.get("result"),
        go: () => fetch(input, init).then(resolve, reject),
      }));
    };
  )JS");
}

// The names of the writes held now, in the order asked.
json held(App& app) { return app.driver().execute("return window.__held.map((h) => h.name);"); }

// True when every write held now names a result the engine keeps, rather than carrying bytes.
bool by_result(App& app) {
  return app.driver().execute("return window.__held.every((h) => /^\\w+$/.test(h.result || ''));").get<bool>();
}

// The results the engine keeps in its drag folder, by their bytes.
std::vector<fixtures::Bytes> kept_results(const fs::path& tmp) {
  std::vector<fixtures::Bytes> kept;
  for (const auto& d : fs::directory_iterator(tmp)) {
    if (!d.path().filename().string().starts_with("pixmint-drag-")) continue;
    for (const auto& f : fs::directory_iterator(d.path())) {
      if (f.path().filename().string().starts_with(".result-")) kept.push_back(fixtures::read_file(f.path()));
    }
  }
  return kept;
}

void release(App& app, const std::string& name) {
  app.driver().execute(R"JS(
    const at = window.__held.findIndex((h) => h.name === arguments[0]);
    window.__held.splice(at, 1)[0].go();
  )JS", {name});
}

json said(App& app) { return app.driver().execute("return window.__said;"); }

// True once the status box's last text is `text`.
bool says_last(App& app, const std::string& text) {
  return desktop::eventually([&] {
    const auto s = said(app);
    return !s.empty() && s.back() == text;
  }, 30s);
}

// The finished save as the page words it: heading, the renamed line (or ""), each failure.
struct Summary {
  std::string heading, renamed;
  json failures;
};
Summary summary(App& app) {
  const auto s = app.driver().execute(R"JS(
    const box = document.querySelector('[role="status"][aria-label="Save all"]');
    if (!box) return null;
    const lines = [...box.querySelectorAll(':scope > div > div > div')].map((d) => d.textContent);
    return { lines, failures: [...box.querySelectorAll('[role="alert"] li')].map((li) => li.textContent) };
  )JS");
  if (s.is_null()) return {};
  return {s["lines"].size() > 0 ? s["lines"][0].get<std::string>() : "",
          s["lines"].size() > 1 ? s["lines"][1].get<std::string>() : "", s["failures"]};
}

// The page's byte count: "512 Bytes", "1.5 KB", "2.25 MB".
std::string format_bytes(std::uintmax_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " Bytes";
  const char* units[] = {"KB", "MB", "GB"};
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  while (value >= 1024 && unit < 2) value /= 1024, ++unit;
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", std::round(value * 100) / 100);
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s + " " + units[unit];
}

// The mean difference of two pictures' samples (0 to 255), or infinity when either is missing
// or their sizes differ.
double difference(const Result<image::DecodedImage>& x, const Result<image::DecodedImage>& y) {
  if (!x || !y || x->width != y->width || x->height != y->height) return INFINITY;
  const auto p = image::to_rgb8(*x), q = image::to_rgb8(*y);
  double sum = 0;
  for (std::size_t i = 0; i < p.size(); ++i) sum += std::abs(int(p[i]) - int(q[i]));
  return sum / static_cast<double>(p.size());
}

// The result's size as the card of that source shows it.
std::string card_result_size(App& app, const std::string& name) {
  return app.driver().execute(R"JS(
    const row = document.querySelector(`[role="row"][aria-label="${arguments[0]}"]`);
    const caption = row && [...row.querySelectorAll("span")].find((s) => s.textContent === "Compressed");
    return caption ? caption.nextElementSibling.textContent : "";
  )JS", {name}).get<std::string>();
}

std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The chooser's window once it is shown, titled as the page asked.
std::string chooser(App& app, const std::string& title) {
  std::vector<std::string> ids;
  desktop::eventually([&] { return !(ids = app.desk().windows_named(title)).empty(); }, 30s);
  return ids.empty() ? "" : ids.front();
}

// Keys pressed in the chooser; true once it has closed.
bool answer(App& app, const std::string& window, const std::string& title, const std::string& key) {
  app.desk().run({"xdotool", "windowfocus", "--sync", window});
  app.desk().run({"xdotool", "key", "--clearmodifiers", "--window", window, key});
  return desktop::eventually([&] { return app.desk().windows_named(title).empty(); });
}

void click_save(App& app, const std::string& label) {
  app.driver().execute("document.querySelector(`button[aria-label=\"${arguments[0]}\"]`).click();", {label});
}

bool save_enabled(App& app, const std::string& label) {
  return desktop::eventually([&] {
    return app.driver().execute("const b = document.querySelector(`button[aria-label=\"${arguments[0]}\"]`); return !!b && !b.disabled;", {label}).get<bool>();
  });
}

TEST(SaveAll, CancelSavesNothingAndAcceptWritesEachResultWithProgressRenamesAndFailures) {
  App app;
  const auto in = app.desk().tmp() / "in";
  const auto out = app.desk().tmp() / "chosen";
  fs::create_directories(in);
  fs::create_directories(out);
  // A source name that fits whose result's name (with "-compressed") is too long for the file
  // system: a failure that root meets too. And a's result name is taken in the folder already.
  const std::string long_stem(248, 'n');
  const auto a = fixtures::png(120, 80, 2, 8), b = fixtures::jpeg(96, 64, 3);
  ASSERT_NO_FATAL_FAILURE(drop_and_compress(app, {put(in / "a.png", a).string(), put(in / "b.jpg", b).string(),
                                                  put(in / (long_stem + ".png"), fixtures::png(64, 64, 6, 8)).string()}));
  const fixtures::Bytes there = {'k', 'e', 'e', 'p'};
  put(out / "a-compressed.png", there);
  watch_and_hold(app);

  // Cancelled: no write asked for, nothing said, the button ready again.
  click_save(app, "Save all");
  std::string window = chooser(app, "Save all to a folder");
  ASSERT_FALSE(window.empty()) << app.log();
  ASSERT_TRUE(answer(app, window, "Save all to a folder", "Escape"));
  EXPECT_TRUE(save_enabled(app, "Save all"));
  EXPECT_EQ(said(app), json::array());
  EXPECT_EQ(held(app), json::array());
  EXPECT_EQ(listing(out), std::vector<std::string>{"a-compressed.png"});

  // Accepted on the folder it opens on: the last one used.
  app.driver().execute("localStorage.setItem('pixmint.lastSaveFolder', arguments[0]);", {out.string()});
  click_save(app, "Save all");
  window = chooser(app, "Save all to a folder");
  ASSERT_FALSE(window.empty()) << app.log();
  ASSERT_TRUE(answer(app, window, "Save all to a folder", "alt+s")) << "the chooser stayed open";

  // Every write asked at once, in list order (the engine queues them); the count moves as each
  // one ends.
  const std::string failing = long_stem + "-compressed.png";
  ASSERT_TRUE(desktop::eventually([&] { return held(app) == json({"a-compressed.png", "b-compressed.jpg", failing}); }, 30s))
      << held(app).dump();
  EXPECT_TRUE(by_result(app)) << "the page sends a result's id, not its bytes";
  EXPECT_TRUE(says_last(app, "Saving 0 of 3")) << said(app).dump();
  release(app, "a-compressed.png");
  EXPECT_TRUE(says_last(app, "Saving 1 of 3")) << said(app).dump();
  release(app, "b-compressed.jpg");
  EXPECT_TRUE(says_last(app, "Saving 2 of 3")) << said(app).dump();
  release(app, failing);
  ASSERT_TRUE(desktop::eventually([&] { return !summary(app).heading.empty() && summary(app).heading.starts_with("Saved"); }, 30s))
      << said(app).dump();
  const auto shown = said(app);
  ASSERT_GE(shown.size(), 3u);
  EXPECT_EQ(json(std::vector<json>(shown.begin(), shown.begin() + 3)), json({"Saving 0 of 3", "Saving 1 of 3", "Saving 2 of 3"}));

  // The clash was numbered, the other kept its name; the failure is named and left nothing.
  EXPECT_EQ(listing(out), (std::vector<std::string>{"a-compressed (1).png", "a-compressed.png", "b-compressed.jpg"}));
  EXPECT_EQ(fixtures::read_file(out / "a-compressed.png"), there);
  // Each file is its card's result: one the engine kept, byte for byte, that source's picture,
  // of the size the card shows.
  const auto kept = kept_results(app.desk().tmp());
  for (const auto* name : {"a-compressed (1).png", "b-compressed.jpg"}) {
    EXPECT_EQ(std::count(kept.begin(), kept.end(), fixtures::read_file(out / name)), 1) << name;
  }
  EXPECT_LT(difference(image::decoders::decode_png(fixtures::read_file(out / "a-compressed (1).png")), image::decoders::decode_png(a)), 8.0);
  EXPECT_LT(difference(image::decoders::decode_jpeg(fixtures::read_file(out / "b-compressed.jpg")), image::decoders::decode_jpeg(b)), 8.0);
  EXPECT_EQ(card_result_size(app, "a.png"), format_bytes(fs::file_size(out / "a-compressed (1).png")));
  EXPECT_EQ(card_result_size(app, "b.jpg"), format_bytes(fs::file_size(out / "b-compressed.jpg")));

  const auto s = summary(app);
  EXPECT_EQ(s.heading, "Saved 2 files · " + format_bytes(fs::file_size(out / "a-compressed (1).png") + fs::file_size(out / "b-compressed.jpg")));
  EXPECT_EQ(s.renamed, "1 renamed: its name was taken in that folder");
  EXPECT_EQ(s.failures, json({"Failed to save " + failing + ": File name too long"}));
  EXPECT_TRUE(save_enabled(app, "Save all"));
}

TEST(SaveAll, AFolderGoneBeforeTheWritesSavesNothingAndSaysWhy) {
  App app;
  const auto in = app.desk().tmp() / "in";
  const auto gone = app.desk().tmp() / "gone";
  fs::create_directories(in);
  fs::create_directories(gone);
  ASSERT_NO_FATAL_FAILURE(drop_and_compress(app, {put(in / "a.png", fixtures::png(120, 80, 2, 8)).string(),
                                                  put(in / "b.jpg", fixtures::jpeg(96, 64, 3)).string()}));
  watch_and_hold(app);

  app.driver().execute("localStorage.setItem('pixmint.lastSaveFolder', arguments[0]);", {gone.string()});
  click_save(app, "Save all");
  const auto window = chooser(app, "Save all to a folder");
  ASSERT_FALSE(window.empty()) << app.log();
  ASSERT_TRUE(answer(app, window, "Save all to a folder", "alt+s")) << "the chooser stayed open";
  ASSERT_TRUE(desktop::eventually([&] { return held(app) == json({"a-compressed.png", "b-compressed.jpg"}); }, 30s))
      << held(app).dump();
  fs::remove(gone);
  release(app, "a-compressed.png");
  EXPECT_TRUE(says_last(app, "Saving 1 of 2")) << said(app).dump();
  release(app, "b-compressed.jpg");

  ASSERT_TRUE(desktop::eventually([&] { return !summary(app).heading.empty() && !summary(app).heading.starts_with("Saving"); }, 30s))
      << said(app).dump();
  const auto s = summary(app);
  EXPECT_EQ(s.heading, "Save failed: Failed to save a-compressed.png: No such file or directory");
  EXPECT_EQ(s.renamed, "");
  EXPECT_EQ(s.failures, json({"Failed to save a-compressed.png: No such file or directory",
                              "Failed to save b-compressed.jpg: No such file or directory"}));
  EXPECT_FALSE(fs::exists(gone)) << "the folder is not made again";
  // Nothing was left beside it either (a temporary file one level up, say).
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(app.desk().tmp())) {
    if (e.path().filename().string().find("compressed") != std::string::npos) left.push_back(e.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{});
}

}  // namespace
