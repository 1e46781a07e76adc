// Dropped folders: the images inside, found by their bytes, never trapped by link loops; what
// cannot be read is handed on for the page to count.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "commands/folders.hpp"
#include "support/unprivileged.hpp"

namespace {

namespace fs = std::filesystem;
using commands::folders::expand;

class Folders : public ::testing::Test {
 protected:
  // The process id in the name keeps test processes that run side by side apart. Removing the
  // directory first clears what an earlier process with the same id may have left by ending before
  // TearDown.
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("pixmint-folders-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Makes the missing parent folders, so a test can name a nested file in one call, and returns
  // the full path in the form the expected lists compare.
  std::string put(const std::string& rel, const std::string& bytes) {
    const fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }

  fs::path root_;
};

// Only the signature is real and the rest is filler, so a file made from this passes as an image
// by its first bytes alone, not by being decoded.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
const std::string kJpeg = "\xFF\xD8\xFF\xE0rest";

TEST_F(Folders, NestedImagesByContentInPathOrderAndFilesKeptAsGiven) {
  const auto a = put("shots/a.png", kPng);
  const auto no_ext = put("shots/deep/er/photo", kJpeg);            // no extension: still an image
  const auto wrong_ext = put("shots/deep/notes.txt", kPng);         // says text, is a PNG
  put("shots/deep/readme.png", "not an image at all");              // says PNG, is not
  put("shots/empty.jpg", "");
  const auto loose = put("loose/elsewhere.pdf", "%PDF-1.4");       // dropped itself: kept as given
  const auto missing = (root_ / "gone.png").string();

  // The result follows the order of the drop: the loose file, then the folder's images sorted by
  // path, then the missing path, which is passed on rather than dropped or counted.
  const auto out = expand({loose, (root_ / "shots").string(), missing});
  EXPECT_EQ(out.paths, (std::vector<std::string>{loose, a, no_ext, wrong_ext, missing}));
  EXPECT_EQ(out.left_out, 0u);
}

TEST_F(Folders, LinkLoopsAreNotFollowedAndTheCapCountsWhatIsLeftOut) {
  for (int i = 0; i < 5; ++i) put("many/" + std::to_string(i) + ".png", kPng);
  // One link leads back to its own folder and the other to the parent that holds it. Following
  // either would list the same five images again or never end.
  fs::create_directory_symlink(root_ / "many", root_ / "many" / "loop");
  fs::create_directory_symlink(root_, root_ / "many" / "up");

  const auto all = expand({(root_ / "many").string()});
  EXPECT_EQ(all.paths.size(), 5u);

  // With five images and a cap of 3, three are returned and the other two are only counted.
  const auto capped = expand({(root_ / "many").string()}, 3);
  EXPECT_EQ(capped.paths.size(), 3u);
  EXPECT_EQ(capped.left_out, 2u);
}

TEST_F(Folders, ALinkToAFolderDroppedItselfIsWalked) {
  const auto img = put("real/x.png", kPng);
  // Links met inside a folder are skipped, but a link that is itself the dropped path stands for
  // the folder it points to.
  fs::create_directory_symlink(root_ / "real", root_ / "link");
  const auto out = expand({(root_ / "link").string()});
  ASSERT_EQ(out.paths.size(), 1u);
  EXPECT_EQ(fs::path(out.paths[0]).filename(), "x.png");
}

TEST_F(Folders, WhatCannotBeReadIsHandedOnInPlaceAndTheCapSpansTheDrop) {
  if (unprivileged::ran_as_nobody()) return;
  const auto a = put("one/a.png", kPng);
  const auto locked = put("one/b.png", kPng);
  const auto shut = (root_ / "one" / "c").string();
  put("one/c/d.png", kPng);
  const auto e = put("one/e.png", kPng);
  fs::permissions(locked, fs::perms::none);
  fs::permissions(shut, fs::perms::none);
  const auto out = expand({(root_ / "one").string()});
  // Access comes back before the check, because TearDown must enter this folder to delete the
  // image inside. The locked file needs no such step: deleting a file depends on its folder's
  // permissions.
  fs::permissions(shut, fs::perms::owner_all);
  EXPECT_EQ(out.paths, (std::vector<std::string>{a, locked, shut, e}));

  // Two dropped folders share one cap.
  for (int i = 0; i < 3; ++i) put("two/" + std::to_string(i) + ".png", kPng);
  // The first folder uses 3 of the 4 places and the second gets the last one, leaving 2 out. The
  // loose file between them takes no place, hence five paths. The folder dropped twice is also
  // listed twice.
  const auto capped = expand({(root_ / "two").string(), e, (root_ / "two").string()}, 4);
  EXPECT_EQ(capped.paths.size(), 5u) << "three, the loose file, and one more";
  EXPECT_EQ(capped.left_out, 2u);
}

}  // namespace
