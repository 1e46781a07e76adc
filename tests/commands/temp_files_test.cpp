// The start-up sweep of what earlier runs left: the drag folders of runs that ended and
// stale drag icons.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "commands/temp_files.hpp"
#include "state/drag_dir.hpp"
#include "temp_env.hpp"

namespace {

namespace fs = std::filesystem;

void touch(const fs::path& p, std::time_t age_seconds) {
  std::ofstream(p) << "x";
  const std::time_t t = std::time(nullptr) - age_seconds;
  utimbuf times{t, t};
  ASSERT_EQ(::utime(p.c_str(), &times), 0);
}

TEST(CleanupOldTempFiles, RemovesOnlyOldIconFiles) {
  TempDirEnv tmp;
  const auto& d = tmp.path();
  touch(d / "icon_a.png", 2 * 3600);
  touch(d / "icon_b.png", 10 * 60);
  touch(d / "Icon_c.png", 2 * 3600);
  touch(d / "photo-compressed.png", 2 * 3600);
  fs::create_directory(d / "icon_dir");
  touch(d / "old-target", 2 * 3600);
  fs::create_symlink(d / "old-target", d / "icon_link.png");  // follows the link: a regular file

  testing::internal::CaptureStderr();
  commands::cleanup_old_temp_files();
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_FALSE(fs::exists(d / "icon_a.png"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(d / "icon_link.png")));
  EXPECT_TRUE(fs::exists(d / "old-target"));
  for (const char* kept : {"icon_b.png", "Icon_c.png", "photo-compressed.png", "icon_dir"}) {
    EXPECT_TRUE(fs::exists(d / kept)) << kept;
  }
  EXPECT_EQ(err, "\u2713 Cleaned up 2 old temporary file(s) from previous sessions\n");

  testing::internal::CaptureStderr();
  commands::cleanup_old_temp_files();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // nothing removed, no line
}

// A run killed outright leaves its folder; the next start removes it and what it holds, links
// included but never what they point to, and leaves the folder of a run still alive.
TEST(CleanupOldTempFiles, RemovesTheDragFoldersOfRunsThatEnded) {
  TempDirEnv tmp;
  const auto& d = tmp.path();
  touch(d / "outside.png", 0);
  fs::create_directory(d / "elsewhere");
  touch(d / "elsewhere" / "keep.png", 0);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    state::DragDirs dirs;
    auto dir = dirs.under(d.string());
    if (!dir) ::_exit(1);
    std::ofstream(fs::path(*dir) / "photo-compressed.jpg") << "x";
    std::ofstream(fs::path(*dir) / "icon_photo-compressed.jpg") << "x";
    std::ofstream(fs::path(*dir) / ".photo-compressed.jpg.1-0.tmp") << "x";  // a rename it did not finish
    fs::create_symlink(d / "outside.png", fs::path(*dir) / "link.png");
    if (::write(fds[1], "k", 1) != 1) ::_exit(1);
    ::pause();  // killed here, with no teardown
  }
  ::close(fds[1]);
  char ready = 0;
  ASSERT_EQ(::read(fds[0], &ready, 1), 1);
  ::close(fds[0]);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);

  std::optional<state::DragDirs> alive;
  alive.emplace();
  const auto live = alive->under(d.string());
  ASSERT_TRUE(live.has_value()) << live.error();
  touch(fs::path(*live) / "mine.png", 2 * 3600);
  fs::create_symlink(d / "elsewhere", d / "pixmint-drag-link");  // a link to a folder is not ours
  touch(d / "pixmint-drag-file", 2 * 3600);                      // nor is a file

  testing::internal::CaptureStderr();
  commands::cleanup_old_temp_files();
  const std::string err = testing::internal::GetCapturedStderr();

  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(d)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  std::vector<std::string> kept{"elsewhere", "outside.png", "pixmint-drag-file", "pixmint-drag-link",
                                fs::path(*live).filename().string()};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(left, kept);
  EXPECT_TRUE(fs::exists(fs::path(*live) / "mine.png"));
  EXPECT_TRUE(fs::exists(d / "elsewhere" / "keep.png"));
  EXPECT_EQ(err, "\u2713 Cleaned up 4 old temporary file(s) from previous sessions\n");

  // Once the live run lets go of its folder (here without its teardown), the next sweep takes it.
  alive.reset();
  testing::internal::CaptureStderr();
  commands::cleanup_old_temp_files();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\u2713 Cleaned up 1 old temporary file(s) from previous sessions\n");
  EXPECT_FALSE(fs::exists(*live));
}

TEST(CleanupOldTempFiles, WarnsAndGoesOn) {
  TempDirEnv tmp;
  const auto sub = tmp.path() / "locked";
  fs::create_directory(sub);
  touch(sub / "icon_old.png", 2 * 3600);
  ::setenv("TMPDIR", sub.c_str(), 1);
  ::chmod(sub.c_str(), 0500);  // listable, but nothing can be removed
  testing::internal::CaptureStderr();
  commands::cleanup_old_temp_files();
  const std::string err = testing::internal::GetCapturedStderr();
  ::chmod(sub.c_str(), 0700);
  if (::geteuid() != 0) {
    EXPECT_EQ(err, "Warning: Failed to clean up old temp file \"" + (sub / "icon_old.png").string() +
                       "\": Permission denied\n");
  }

  ::setenv("TMPDIR", (tmp.path() / "missing").c_str(), 1);
  testing::internal::CaptureStderr();
  commands::cleanup_old_temp_files();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: Failed to read temp directory for cleanup: No such file or directory\n");
}

TEST(TempDir, EmptyTmpdirMeansTmp) {
  TempDirEnv tmp;
  EXPECT_EQ(commands::temp_dir(), tmp.path());
  ::setenv("TMPDIR", "", 1);
  EXPECT_EQ(commands::temp_dir(), fs::path("/tmp"));
  ::unsetenv("TMPDIR");
  EXPECT_EQ(commands::temp_dir(), fs::path("/tmp"));
}

}  // namespace
