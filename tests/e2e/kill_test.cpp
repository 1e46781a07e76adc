// The window's process killed outright in the middle of a batch dropped from another client:
// the next start finds a whole database that counts no more than the page had received, and
// its sweep removes the killed run's drag folder, so nothing of ours is left behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/app_id.hpp"
#include "image/decoders/decoders.hpp"
#include "support/app.hpp"
#include "support/fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kHelperX = 900, kHelperY = 100;  // right of the app's 800-pixel window

// The app through a wrapper that leaves its process id in dir/pid and then becomes the app.
fs::path pid_wrapper(const fs::path& dir) {
  const auto script = dir / "pixmint-pid";
  const auto part = (dir / "pid.part").string();
  std::ofstream(script) << "#!/bin/sh\necho $$ > '" << part << "'\nmv '" << part << "' '" << (dir / "pid").string()
                        << "'\nexec '" << PIXMINT_BINARY << "' \"$@\"\n";
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Entries of ours in dir that were not in before: files and drag folders (the desktop's bus
// and display sockets and the web engine's folders are not ours).
std::vector<std::string> new_entries(const fs::path& dir, const std::vector<std::string>& before) {
  std::vector<std::string> out;
  for (const auto& name : entries(dir)) {
    const bool ours = name.starts_with("pixmint-drag-") || !fs::is_directory(dir / name);
    if (!std::binary_search(before.begin(), before.end(), name) && ours && !fs::is_socket(dir / name)) {
      out.push_back(name);
    }
  }
  return out;
}

std::string sql(const fs::path& db, const std::string& query) {
  const std::string cmd = "sqlite3 '" + db.string() + "' \"" + query + "\" 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

bool gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  const std::string stat = desktop::read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto paren = stat.rfind(')');
  return paren == std::string::npos || stat.substr(paren + 2, 1) == "Z";  // reaped or a zombie
}

TEST(Kill, KilledMidBatchTheNextStartFindsAWholeDatabaseAndNoTemporaries) {
  desktop::Desktop desk;
  const auto tmp_before = entries(desk.tmp());
  const auto in = desk.dir() / "in";
  fs::create_directories(in);
  constexpr int kFiles = 40;
  std::vector<std::string> paths;
  const auto photo = fixtures::jpeg(1600, 1200, 3);
  for (int i = 0; i < kFiles; ++i) {
    paths.push_back((in / ("photo" + std::to_string(i) + ".jpg")).string());
    std::ofstream(paths.back(), std::ios::binary)
        .write(reinterpret_cast<const char*>(photo.data()), static_cast<std::streamsize>(photo.size()));
  }
  const auto db = desk.dir() / "home" / ".local" / "share" / std::string(app_id::kAppId) / "pixmint.db";

  int received = 0;
  {
    desktop::WebDriver driver(desk, pid_wrapper(desk.dir()).string(), desk.dir() / "app.log");
    driver.wait_for_page();
    const auto cards = [&](const std::string& status) {
      return driver
          .execute("return [...document.querySelectorAll('[data-testid=\"file-card\"]')]"
                   ".filter((c) => c.dataset.status === arguments[0]).length;",
                   {status})
          .get<int>();
    };
    ASSERT_TRUE(desktop::eventually(
        [&] { return driver.execute("return !!document.querySelector('button[aria-label=\"Compress\"]');"); }));

    std::vector<std::string> argv{PIXMINT_DND_HELPER, "source", std::to_string(kHelperX), std::to_string(kHelperY)};
    argv.insert(argv.end(), paths.begin(), paths.end());
    desktop::Process source(argv, desk.env(), desk.dir() / "source.out", desk.dir() / "source.err");
    ASSERT_TRUE(desktop::eventually([&] { return desk.windows_named("dnd-source").size() == 1; }));
    const auto windows = desk.windows_named("Pixmint");
    ASSERT_EQ(windows.size(), 1u);
    const auto g = desk.geometry(windows.front());
    ASSERT_TRUE(desk.drag(kHelperX + 100, kHelperY + 100, g.x + 400, g.y + 300,
                          {desktop::says(desk.dir() / "source.err", "drag-begin"), [&] {
                             return driver.execute("return !!document.querySelector('[data-testid=\"drop-zone\"][data-dragging]');")
                                 .get<bool>();
                           }}));
    ASSERT_TRUE(desktop::eventually([&] { return cards("idle") == kFiles; }, 60s))
        << desktop::read_text(desk.dir() / "app.log");

    // Replies are counted as they reach the page, ahead of the cards, whose updates come in
    // groups and lag far behind on a loaded machine.
    driver.execute(R"JS(
      window.__received = 0;
      const send = window.fetch.bind(window);
      window.fetch = (input, init) => {
        const reply = send(input, init);
        if (String(input).endsWith("/invoke/compress_image")) reply.then((r) => { if (r.ok) window.__received++; }, () => {});
        return reply;
      };
    )JS");
    const auto replies = [&] { return driver.execute("return window.__received;").get<int>(); };
    driver.execute("document.querySelector('button[aria-label=\"Compress\"]').click();");
    ASSERT_TRUE(desktop::eventually([&] { return cards("success") >= 3; }, 120s));
    // Results on cards have their drag files written (in the run's folder) without a drag.
    ASSERT_TRUE(desktop::eventually([&] { return !new_entries(desk.tmp(), tmp_before).empty(); }, 60s));
    // What the page had received, read just before the kill: the statistics writer holds a
    // batch for a second after its last event, so nothing newer can be on disk yet.
    received = replies();
    ASSERT_GE(received, 3) << "replies were not counted";
    const pid_t pid = std::stoi(desktop::read_text(desk.dir() / "pid"));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_LT(received, kFiles) << "the batch finished before the kill";
    ASSERT_TRUE(desktop::eventually([&] { return gone(pid); }, 20s));
  }

  ASSERT_TRUE(fs::exists(db));
  EXPECT_EQ(sql(db, "PRAGMA integrity_check;"), "ok");
  const int recorded = std::stoi(sql(db, "SELECT COALESCE(SUM(count), 0) FROM file_type_stats;"));
  EXPECT_LE(recorded, received);

  // The page prepares drag files for the results it has: they lie in the killed run's own
  // folder, and those there are whole.
  std::vector<std::string> left = new_entries(desk.tmp(), tmp_before);
  ASSERT_EQ(left.size(), 1u) << nlohmann::json(left).dump();
  const auto run_dir = desk.tmp() / left.front();
  EXPECT_TRUE(left.front().starts_with("pixmint-drag-")) << left.front();
  std::size_t data_files = 0;
  for (const auto& name : entries(run_dir)) {
    if (name.starts_with(".")) continue;  // a rename cut short: the sweep's all the same
    const bool icon = name.starts_with("icon_");
    const std::string base = icon ? name.substr(5) : name;
    EXPECT_TRUE(base.starts_with("photo") && base.ends_with("-compressed.jpg")) << name;
    if (icon) continue;
    ++data_files;
    EXPECT_TRUE(image::decoders::decode_jpeg(fixtures::read_file(run_dir / name))) << name << " is not whole";
  }
  EXPECT_LE(data_files, static_cast<std::size_t>(received));

  // The next start's sweep removes the dead run's folder with all it holds, before the page
  // can ask for anything; the run ends with nothing of ours left behind.
  {
    desktop::WebDriver driver(desk, PIXMINT_BINARY, desk.dir() / "app2.log");
    driver.wait_for_page();
    EXPECT_FALSE(fs::exists(run_dir));
    driver.close_window();
  }
  EXPECT_EQ(new_entries(desk.tmp(), tmp_before), std::vector<std::string>{});
  EXPECT_EQ(sql(db, "PRAGMA integrity_check;"), "ok");
  EXPECT_EQ(std::stoi(sql(db, "SELECT COALESCE(SUM(count), 0) FROM file_type_stats;")), recorded);
}

}  // namespace
