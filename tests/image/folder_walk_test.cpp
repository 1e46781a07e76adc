// The one folder walk: images by their bytes, hidden names, links, unreadable entries and the cap.
#include "image/folder_walk.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/fixtures.hpp"
#include "support/unprivileged.hpp"

namespace {

namespace fs = std::filesystem;

// The PNG signature followed by filler: enough to be recognised by its bytes, but no decodable
// picture. Taking it as an image shows that the walk does not need a whole file.
const fixtures::Bytes kPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 'r', 'e', 's', 't'};
const fixtures::Bytes kJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 'r', 'e', 's', 't'};
const fixtures::Bytes kText = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};

enum class Seen { Image, Unreadable, UnreadableFolder, Nothing };

struct Entry {
  std::string path;  // below the walked root
  Seen seen;
};

// What the walk must make of each kind of entry; the tree is built from the table.
TEST(FolderWalk, EachKindOfEntryIsTakenPassedOverOrReported) {
  // Mode 000 stops an ordinary user but not root, who would read locked.png and list shut, so the
  // table below holds only without root's rights. When the helper returns true, the body is
  // skipped here.
  if (unprivileged::ran_as_nobody()) return;
  fixtures::ScratchDir dir;
  const fs::path root = dir.path() / "album";
  const fs::path outside = dir.path() / "elsewhere";
  fs::create_directories(outside / "folder");
  dir.write("elsewhere/x.png", kPng);
  dir.write("elsewhere/folder/y.png", kPng);

  const std::map<std::string, fixtures::Bytes> files = {
      {"a.png", kPng},
      {"sub/b.jpg", kJpeg},
      {"sub/deep/scan", kJpeg},               // no extension: an image by its bytes
      {"notes.txt", kPng},                    // named as text, is a PNG
      {"readme.png", kText},                  // named as a PNG, is not one
      {"empty.jpg", {}},
      {".hidden.png", kPng},                  // hidden names are passed over
      {".cache/thumb.png", kPng},
      {"outdir/c.png", kPng},                 // skipped by the caller
      {"locked.png", kPng},                   // mode 000 below
      {"shut/d.png", kPng},                   // its folder mode 000 below
  };
  for (const auto& [rel, bytes] : files) {
    fs::create_directories((root / rel).parent_path());
    dir.write("album/" + rel, bytes);
  }
  // A link to a file is taken under the link's own path, while a link to a folder is not entered:
  // y.png is missing from the wanted list. Following loop, which points back at the root, could go
  // round without end. The broken link is passed over without a report.
  fs::create_symlink(outside / "x.png", root / "link-to-file.png");
  fs::create_directory_symlink(outside / "folder", root / "link-to-folder");
  fs::create_directory_symlink(root, root / "sub" / "loop");
  fs::create_symlink(root / "gone.png", root / "broken.png");
  // Opening a FIFO for reading normally blocks until a writer appears, so a walk that opened this
  // one to look at its bytes would hang.
  ASSERT_EQ(::mkfifo((root / "pipe.png").c_str(), 0600), 0);
  // Permissions go last: once shut has mode 000, nothing can be written below it.
  fs::permissions(root / "locked.png", fs::perms::none);
  fs::permissions(root / "shut", fs::perms::none);

  // Sorted by path, because the result is compared position by position. What is absent here must
  // be neither taken nor reported.
  const std::vector<Entry> want = {
      {"a.png", Seen::Image},
      {"link-to-file.png", Seen::Image},
      {"locked.png", Seen::Unreadable},
      {"notes.txt", Seen::Image},
      {"shut", Seen::UnreadableFolder},
      {"sub/b.jpg", Seen::Image},
      {"sub/deep/scan", Seen::Image},
  };

  const auto walked = image::walk_folder(root, {.skip_folder = [&](const fs::path& p) { return p == root / "outdir"; }});
  std::vector<Entry> got;
  for (const auto& i : walked.images) got.push_back({fs::path(i.path).lexically_relative(root).string(), Seen::Image});
  for (const auto& u : walked.unreadable) {
    EXPECT_EQ(u.text, "Permission denied") << u.path;
    got.push_back({fs::path(u.path).lexically_relative(root).string(), u.folder ? Seen::UnreadableFolder : Seen::Unreadable});
  }
  std::sort(got.begin(), got.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].path, want[i].path);
    EXPECT_EQ(got[i].seen, want[i].seen) << want[i].path;
  }
  EXPECT_EQ(walked.left_out, 0u);
  ASSERT_FALSE(walked.images.empty());
  EXPECT_EQ(walked.images[0].format, image::SourceFormat::Png);
  EXPECT_TRUE(S_ISREG(walked.images[0].status.st_mode)) << "the status comes with the image";

  // Without its mode back, the folder could not be listed and emptied when the scratch tree is
  // removed.
  fs::permissions(root / "shut", fs::perms::owner_all);
}

TEST(FolderWalk, ImagesComeInPathOrderAndTheCapCountsTheRest) {
  fixtures::ScratchDir dir;
  // Plain string order would put "a b/" first, as a space (0x20) is below a slash (0x2F). Within a
  // folder, names go by characters and not by number: 10.png precedes 9.png.
  for (const char* rel : {"b/2.png", "a b/1.png", "a/9.png", "a/10.png", "c.png"}) {
    fs::create_directories((dir.path() / "tree" / rel).parent_path());
    dir.write(std::string("tree/") + rel, kPng);
  }
  std::vector<std::string> order;
  for (const auto& i : image::walk_folder(dir.path() / "tree").images) {
    order.push_back(fs::path(i.path).lexically_relative(dir.path() / "tree").string());
  }
  // A folder's files stay together: "a/" sorts before "a b/".
  EXPECT_EQ(order, (std::vector<std::string>{"a/10.png", "a/9.png", "a b/1.png", "b/2.png", "c.png"}));

  // Five images against a cap of three leave two, which are counted instead of listed.
  const auto capped = image::walk_folder(dir.path() / "tree", {.max_images = 3});
  EXPECT_EQ(capped.images.size(), 3u);
  EXPECT_EQ(capped.left_out, 2u);
}

TEST(FolderWalk, TheRootIsWalkedThroughALinkAndWhateverItsName) {
  fixtures::ScratchDir dir;
  // The rule on hidden names covers entries below the root, not the root itself.
  fs::create_directories(dir.path() / ".photos");
  dir.write(".photos/x.png", kPng);
  fs::create_directory_symlink(dir.path() / ".photos", dir.path() / "link");
  EXPECT_EQ(image::walk_folder(dir.path() / ".photos").images.size(), 1u);
  EXPECT_EQ(image::walk_folder(dir.path() / "link").images.size(), 1u);

  // A missing root is reported as one unreadable folder, which sets it apart from an empty one.
  const auto missing = image::walk_folder(dir.path() / "missing");
  ASSERT_EQ(missing.unreadable.size(), 1u);
  EXPECT_TRUE(missing.unreadable[0].folder);
  EXPECT_EQ(missing.unreadable[0].text, "No such file or directory");
}

}  // namespace
