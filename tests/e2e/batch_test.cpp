// The real window under a batch: the window closed while compressions are still running.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "common/app_id.hpp"
#include "support/fixtures.hpp"
#include "support/app.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::App;

// The app run through a wrapper that records when it ended and with what status.
fs::path status_wrapper(const fs::path& dir) {
  const auto script = dir / "pixmint-wrapper";
  std::ofstream(script) << "#!/bin/sh\n\"" << PIXMINT_BINARY << "\" \"$@\"\ncode=$?\necho $code > \""
                        << (dir / "status.part").string() << "\"\nmv \"" << (dir / "status.part").string() << "\" \""
                        << (dir / "status").string() << "\"\n";
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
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

// Closing the window while photos compress: the process ends with status 0, running
// compressions are abandoned, nothing is left in the temporary directory, and the database
// is whole, its log emptied, holding only results that finished. (How long the close takes
// is measured by bench/window_close_bench.)
TEST(Batch, ClosingMidBatchExitsCleanly) {
  desktop::Desktop desk;
  const auto tmp_before = entries(desk.tmp());
  desktop::WebDriver driver(desk, status_wrapper(desk.dir()).string(), desk.dir() / "app.log");
  driver.wait_for_page();

  // Sixteen photos of noise: at most as many as there are cores run at once and each takes a
  // while, so when the first result is in most of the batch is still to come.
  const auto in = desk.dir() / "in";
  fs::create_directories(in);
  constexpr int kPhotos = 16;
  std::vector<std::string> paths;
  for (int i = 0; i < kPhotos; ++i) {
    paths.push_back((in / ("photo" + std::to_string(i) + ".jpg")).string());
    const auto bytes = fixtures::noisy_jpeg(2400, 1600, static_cast<std::uint32_t>(i + 1));
    std::ofstream(paths.back(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const auto cards = [&](const std::string& status) {
    return driver
        .execute("return [...document.querySelectorAll('[data-testid=\"file-card\"]')]"
                 ".filter((c) => c.dataset.status === arguments[0]).length;",
                 {status})
        .get<int>();
  };
  ASSERT_TRUE(desktop::eventually(
      [&] { return driver.execute("return !!document.querySelector('button[aria-label=\"Compress\"]');"); }));
  driver.execute(
      R"JS(void fetch("pixmint://localhost/shell/automation_drop", { method: "POST", body: JSON.stringify({ paths: arguments[0] }) });)JS",
      {paths});
  ASSERT_TRUE(desktop::eventually([&] { return cards("idle") == kPhotos; }, 60s));
  driver.execute("document.querySelector('button[aria-label=\"Compress\"]').click();");
  // Close once the first results are in and others are still being worked on.
  int done = 0;
  ASSERT_TRUE(desktop::eventually([&] { return (done = cards("success")) >= 1; }, 120s));
  ASSERT_LT(done, kPhotos) << "the batch finished before the window could be closed";

  driver.close_window();
  const auto status_file = desk.dir() / "status";
  // A bound for a hung process, not a speed goal.
  ASSERT_TRUE(desktop::eventually([&] { return fs::exists(status_file); }, 60s)) << desktop::read_text(desk.dir() / "app.log");
  EXPECT_EQ(desktop::read_text(status_file), "0\n") << desktop::read_text(desk.dir() / "app.log");

  // Anything of the app's own in the temporary directory is gone, its drag folder included
  // (the desktop's bus and display files were there before the app; the web engine's folders
  // are not ours).
  std::vector<std::string> left;
  for (const auto& name : entries(desk.tmp())) {
    const bool ours = name.starts_with("pixmint-drag-") || !fs::is_directory(desk.tmp() / name);
    if (!std::binary_search(tmp_before.begin(), tmp_before.end(), name) && ours && !fs::is_socket(desk.tmp() / name)) {
      left.push_back(name);
    }
  }
  EXPECT_TRUE(left.empty()) << nlohmann::json(left).dump();

  const auto db = desk.dir() / "home" / ".local" / "share" / std::string(app_id::kAppId) / "pixmint.db";
  ASSERT_TRUE(fs::exists(db));
  const auto wal = fs::path(db.string() + "-wal");
  if (fs::exists(wal)) EXPECT_EQ(fs::file_size(wal), 0u);
  EXPECT_EQ(sql(db, "PRAGMA integrity_check;"), "ok");
  const int recorded = std::stoi(sql(db, "SELECT COALESCE(SUM(count), 0) FROM file_type_stats;"));
  EXPECT_GE(recorded, done);
  EXPECT_LT(recorded, kPhotos);
}

}  // namespace
