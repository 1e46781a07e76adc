// Results saved into a chosen folder: never over an existing file, nothing half-written left,
// the source's time kept.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "commands/save_file.hpp"
#include "support/unprivileged.hpp"

namespace {

namespace fs = std::filesystem;
using commands::save::save_into;

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SaveFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    // Removing the folder first clears what a killed process with the same id may have left.
    dir_ = fs::temp_directory_path() / ("pixmint-save-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Owner access comes back first: in a folder without write permission remove_all could not
    // unlink the entries.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

// Only the last dot starts the extension, so a.b.png becomes "a.b (2).png". A leading dot is part
// of the name, so .hidden has no extension and the number goes at its end.
TEST(NumberedName, SuffixGoesBeforeTheExtension) {
  const struct {
    const char* name;
    const char* want;
  } cases[] = {
      {"photo-compressed.webp", "photo-compressed (2).webp"},
      {"README-compressed", "README-compressed (2)"},
      {".hidden", ".hidden (2)"},
      {"a.b.png", "a.b (2).png"},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::save::numbered(c.name, 2), c.want) << c.name;
}

TEST_F(SaveFile, ClashesTakeNumberedNamesAndNothingIsOverwritten) {
  std::ofstream(dir_ / "a-compressed.png") << "theirs";
  std::ofstream(dir_ / "a-compressed (1).png") << "theirs too";

  // Both calls ask for the same name. The plain name and number 1 are taken, so the first gets 2,
  // and the second must also step over that new file and gets 3.
  const auto first = save_into(dir_.string(), "a-compressed.png", bytes_of("one"), "");
  const auto second = save_into(dir_.string(), "a-compressed.png", bytes_of("two"), "");
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(first->path, (dir_ / "a-compressed (2).png").string());
  EXPECT_EQ(second->path, (dir_ / "a-compressed (3).png").string());
  EXPECT_EQ(first->bytes, 3u);
  EXPECT_EQ(read(dir_ / "a-compressed.png"), "theirs");
  EXPECT_EQ(read(dir_ / "a-compressed (1).png"), "theirs too");
  EXPECT_EQ(read(first->path), "one");
  EXPECT_EQ(read(second->path), "two");
  // Only the four named files: no temporary left beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 4);
}

TEST_F(SaveFile, NameKeepsOnlyItsLastComponent) {
  fs::create_directories(dir_ / "inner");
  // Joined as given, this name would climb from inner past dir_ and land outside the fixture's
  // folder.
  const auto saved = save_into((dir_ / "inner").string(), "../../escape.png", bytes_of("x"), "");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->path, (dir_ / "inner" / "escape.png").string());
}

TEST_F(SaveFile, FailuresNameTheFileAndLeaveNothing) {
  // Neither ".." nor an empty name leaves a usable last component. The message repeats the name as
  // it was passed, which is why the empty one shows a space before the colon.
  EXPECT_EQ(save_into(dir_.string(), "..", bytes_of("x"), "").error(), "Failed to save ..: not a file name");
  EXPECT_EQ(save_into(dir_.string(), "", bytes_of("x"), "").error(), "Failed to save : not a file name");
  EXPECT_EQ(save_into((dir_ / "missing").string(), "b.png", bytes_of("x"), "").error(),
            "Failed to save b.png: No such file or directory");
  std::ofstream(dir_ / "plain") << "a file, not a folder";
  EXPECT_EQ(save_into((dir_ / "plain").string(), "b.png", bytes_of("x"), "").error(),
            "Failed to save b.png: Not a directory");
  // Removed so that the emptiness check sees only what save_into itself could have left.
  fs::remove(dir_ / "plain");
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(SaveFile, ReadOnlyFolderIsRefusedAndLeftEmpty) {
  // Permission bits do not stop root, so the refusal can only be observed without privileges. A
  // true result ends the test body here.
  if (unprivileged::ran_as_nobody()) return;
  fs::permissions(dir_, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_EQ(save_into(dir_.string(), "b.png", bytes_of("x"), "").error(), "Failed to save b.png: Permission denied");
  fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(SaveFile, ModificationTimeComesFromTheSource) {
  const auto source = dir_ / "source.png";
  std::ofstream(source) << "src";
  // Entry 0 is the access time, left alone by UTIME_OMIT; entry 1 is the modification time. The
  // nonzero nanoseconds expose a copy that keeps whole seconds only.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);

  const auto kept = save_into(dir_.string(), "kept.png", bytes_of("x"), source.string());
  const auto fresh = save_into(dir_.string(), "fresh.png", bytes_of("x"), "");
  // A source whose time can't be read does not fail the save.
  const auto unreadable = save_into(dir_.string(), "u.png", bytes_of("x"), (dir_ / "nope").string());
  ASSERT_TRUE(kept && fresh && unreadable);
  struct stat st {};
  ASSERT_EQ(::stat(kept->path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'600'000'000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123'456'789);
  ASSERT_EQ(::stat(fresh->path.c_str(), &st), 0);
  // With no source given the file keeps its time of writing, which is later than the past moment
  // set on the source.
  EXPECT_GT(st.st_mtim.tv_sec, 1'600'000'000);
}

}  // namespace
