// Whole-file writes: placed at once or not at all.
#include "common/file_io.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "common/text.hpp"
#include "support/fixtures.hpp"
#include "support/write_faults.hpp"

namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;

TEST(FileIo, PlacesWholeFilesAndRefusesOrReplacesExistingOnes) {
  fixtures::ScratchDir dir;
  const std::string path = (dir.path() / "out.bin").string();
  const Bytes first = {1, 2, 3}, second = {9, 8};
  // The result is an optional failure, so false means that the file was written.
  EXPECT_FALSE(file_io::write_file_atomically(path, first, false));
  EXPECT_EQ(fixtures::read_file(path), first);

  auto refused = file_io::write_file_atomically(path, second, false);
  ASSERT_TRUE(refused);
  // The clash is reported when the finished file is put under its name, not when writing begins,
  // and the old content stays.
  EXPECT_EQ(refused->stage, file_io::Stage::Place);
  EXPECT_EQ(refused->error, EEXIST);
  EXPECT_EQ(fixtures::read_file(path), first);

  EXPECT_FALSE(file_io::write_file_atomically(path, second, true));
  EXPECT_EQ(fixtures::read_file(path), second);

  // A link under the name is replaced itself; its target is untouched.
  const auto target = dir.path() / "target";
  dir.write("target", first);
  fs::create_symlink(target, dir.path() / "link");
  // The directory entry is replaced, not followed, so the link becomes a regular file and target
  // keeps its bytes.
  EXPECT_FALSE(file_io::write_file_atomically((dir.path() / "link").string(), second, true));
  EXPECT_FALSE(fs::is_symlink(dir.path() / "link"));
  EXPECT_EQ(fixtures::read_file(target), first);

  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The result has the mode of an ordinarily created file: with a umask of 022, for example, 0644.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~file_io::process_umask());
  // An exact listing also catches a temporary file left by any of the calls above, the refused one
  // included.
  EXPECT_EQ(write_faults::listing(dir.path()), (std::vector<std::string>{"link", "out.bin", "target"}));

  auto missing = file_io::write_file_atomically((dir.path() / "no/such.bin").string(), first, true);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->stage, file_io::Stage::Create);
  EXPECT_EQ(missing->error, ENOENT);
}

TEST(FileIo, AWriteThatDoesNotFitLeavesNothingAndKeepsTheOldFile) {
  fixtures::ScratchDir dir;
  const std::string path = (dir.path() / "out.bin").string();
  const Bytes old = {7, 7, 7};
  dir.write("out.bin", old);
  // 64 KiB against a limit of 16 KiB, so the write fails after part of the data may already be on
  // disk.
  const Bytes big(64 * 1024, 0x5a);
  for (bool replace : {true, false}) {
    SCOPED_TRACE(replace);
    // The limit applies to a child process, so the test process can go on writing normally. The
    // body yields 0 only for the expected stage and error.
    const int status = write_faults::in_child_with_file_size_limit(16 * 1024, [&] {
      // The first round aims at the existing file, the second at a free name; the listing must
      // show out.bin alone after both.
      auto failed = file_io::write_file_atomically(replace ? path : path + ".new", big, replace);
      return failed && failed->stage == file_io::Stage::Write && failed->error == EFBIG ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(fixtures::read_file(path), old);
    EXPECT_EQ(write_faults::listing(dir.path()), std::vector<std::string>{"out.bin"});
  }
}

TEST(FileIo, ReadsWholeRegularFilesUpToTheLimit) {
  fixtures::ScratchDir dir;
  const Bytes mib(1'048'576, 7);
  // The limit is inclusive: a file of exactly 1,048,576 bytes is read, and one byte more is
  // refused below.
  EXPECT_EQ(file_io::read_file(dir.write("exact.bin", mib), mib.size()), mib);
  Bytes over = mib;
  over.push_back(1);
  const std::string fifo = (dir.path() / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The last path is built with an explicit length of 3, because a plain literal would end at its
  // NUL and become "a".
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {dir.write("over.bin", over), "file grew beyond 1 MB while being read"},
      {fifo, "not a regular file"},  // and no wait for a writer
      {dir.path().string(), text::os_error(EISDIR)},
      {(dir.path() / "missing").string(), text::os_error(ENOENT)},
      {std::string("a\0b", 3), "file name contained an unexpected NUL byte"},
  };
  for (const auto& c : cases) {
    auto r = file_io::read_file(c.path, mib.size());
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.error) << c.path;
  }
}

}  // namespace
