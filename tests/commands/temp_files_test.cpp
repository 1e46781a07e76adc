// The start-up sweep of stale drag icons.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "commands/temp_files.hpp"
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
