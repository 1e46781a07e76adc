// read_file and prepare_drag_file against a scratch temporary directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "commands/commands.hpp"
#include "commands/json.hpp"
#include "image/decoders/decoders.hpp"
#include "pipeline/icon.hpp"
#include "runtime/async_runtime.hpp"
#include "support/fixtures.hpp"
#include "support/write_faults.hpp"
#include "temp_env.hpp"

namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;

commands::Reply call(void (*fn)(const commands::Context&, const std::string&, commands::ReplyFn),
                     const commands::Context& ctx, const std::string& body) {
  // The icon is made on the runtime: the reply may come from another thread.
  auto out = std::make_shared<std::promise<commands::Reply>>();
  fn(ctx, body, [out](commands::Reply r) { out->set_value(std::move(r)); });
  return out->get_future().get();
}

std::string error_text(const commands::Reply& r) {
  EXPECT_FALSE(r.ok) << r.json;
  auto s = commands::json::decode_string(r.json);
  return s ? *s : "<not a JSON string: " + r.json + ">";
}

std::string body_for(const Bytes& data, const std::string& filename) {
  std::string body = "{\"data\":";
  commands::json::append_byte_array(body, data);
  body += ",\"filename\":";
  commands::json::append_string(body, filename);
  return body + "}";
}

// The two paths of a successful prepare_drag_file reply.
std::pair<std::string, std::string> paths_of(const commands::Reply& r) {
  EXPECT_TRUE(r.ok) << r.json;
  const auto v = nlohmann::json::parse(r.json, nullptr, false);
  if (!v.is_array() || v.size() != 2) return {"<bad reply: " + r.json + ">", ""};
  return {v[0].get<std::string>(), v[1].get<std::string>()};
}

class FilesTest : public ::testing::Test {
 protected:
  // This run's drag folder under the temporary directory (made at first use).
  fs::path run_dir(const fs::path& parent) {
    auto dir = state->drag_dirs.under(parent.string());
    EXPECT_TRUE(dir.has_value()) << dir.error();
    return dir.value_or("<none>");
  }

  TempDirEnv tmp;
  std::shared_ptr<state::AppState> state = std::make_shared<state::AppState>();
  runtime::AsyncRuntime rt{1, {UINT64_MAX, 2}};
  commands::Context ctx{state, nullptr, &rt};
};

TEST_F(FilesTest, ReadFileRepliesWithTheBytes) {
  const Bytes bytes = {255, 216, 255, 0, 10};
  const auto path = tmp.path() / "photo.jpg";
  { std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size()); }
  auto r = call(commands::read_file, ctx, "{\"path\":\"" + path.string() + "\"}");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.json, "[255,216,255,0,10]");

  std::ofstream(tmp.path() / "empty");
  r = call(commands::read_file, ctx, "{\"path\":\"" + (tmp.path() / "empty").string() + "\"}");
  EXPECT_EQ(r.json, "[]");
}

TEST_F(FilesTest, ReadFileFailuresNameThePathAsGiven) {
  struct Case {
    std::string path;
    std::string error;
  };
  const std::string dir = tmp.path().string();
  const Case cases[] = {
      {dir + "/missing.png", "Failed to read file " + dir + "/missing.png: No such file or directory"},
      {dir, "Failed to read file " + dir + ": Is a directory"},
      {dir + "/./missing.png", "Failed to read file " + dir + "/./missing.png: No such file or directory"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text(call(commands::read_file, ctx, "{\"path\":\"" + c.path + "\"}")), c.error);
  }
  ASSERT_EQ(::mkfifo((tmp.path() / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(error_text(call(commands::read_file, ctx, "{\"path\":\"" + dir + "/fifo\"}")),
            "Failed to read file " + dir + "/fifo: not a regular file");
}

TEST_F(FilesTest, WritesDataAndAnIconScaledToFit128) {
  struct Case {
    std::uint32_t w, h;
    std::string filename;
    std::uint32_t icon_w, icon_h;
  };
  const Case cases[] = {
      {400, 200, "a-compressed.png", 128, 64},
      {64, 32, "small.png", 128, 64},      // scaled up by the same rule
      {1, 1000, "thin.png", 1, 128},       // never below one pixel
      {300, 300, "UPPER.PNG", 128, 128},   // the extension in any case
  };
  const auto dir = run_dir(tmp.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename);
    const Bytes png = fixtures::png(c.w, c.h, 6, 8);
    auto r = call(commands::prepare_drag_file, ctx, body_for(png, c.filename));
    const auto [data_path, icon_path] = paths_of(r);
    EXPECT_EQ(data_path, (dir / c.filename).string());
    EXPECT_EQ(icon_path, (dir / ("icon_" + c.filename)).string());
    EXPECT_EQ(fixtures::read_file(data_path), png);
    auto icon = image::decoders::decode_png(fixtures::read_file(icon_path));
    ASSERT_TRUE(icon.has_value()) << icon.error();
    EXPECT_EQ(icon->width, c.icon_w);
    EXPECT_EQ(icon->height, c.icon_h);
  }
  const auto recorded = state->temp_files.snapshot();
  ASSERT_EQ(recorded.size(), 8u);
  EXPECT_EQ(recorded[0], (dir / "a-compressed.png").string());
  EXPECT_EQ(recorded[1], (dir / "icon_a-compressed.png").string());
  // Every icon was image work admitted by the runtime, none made beside it.
  EXPECT_EQ(rt.load().admitted, std::size(cases));
}

// The files lie in a folder of this run's own, which only its owner can enter, and the
// teardown removes them and the folder.
TEST_F(FilesTest, FilesLieInAFolderOfTheRunsOwnThatTheTeardownRemoves) {
  const auto [data_path, icon_path] = paths_of(call(commands::prepare_drag_file, ctx, body_for(fixtures::png(8, 8, 6, 8), "a.png")));
  const fs::path dir = fs::path(data_path).parent_path();
  EXPECT_EQ(dir.parent_path(), tmp.path());
  EXPECT_TRUE(dir.filename().string().starts_with("pixmint-drag-")) << dir;
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::path(icon_path).parent_path(), dir);
  EXPECT_EQ(run_dir(tmp.path()), dir);  // one folder for the run
  std::ofstream(dir / ".b-compressed.png.1-0.tmp") << "x";  // a write the close cut short, in no list

  state->teardown();
  EXPECT_TRUE(fs::is_empty(tmp.path()));
  // A drag file asked for while the window closes makes no new folder.
  const auto late = call(commands::prepare_drag_file, ctx, body_for(fixtures::png(8, 8, 6, 8), "b.png"));
  EXPECT_FALSE(late.ok);
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST_F(FilesTest, WithoutAnIconThePictureIsTheDataFile) {
  const Bytes png = fixtures::png(8, 8, 2, 8);
  struct Case {
    Bytes data;
    std::string filename;
  };
  const Case cases[] = {
      {{'h', 'e', 'l', 'l', 'o'}, "notes.png"},  // not an image
      {{}, "empty.png"},                          // no bytes at all
      {png, "README-compressed"},                 // no extension, so no icon format
      {png, "photo.tga"},                         // an extension we cannot write
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename);
    const auto [data_path, picture] = paths_of(call(commands::prepare_drag_file, ctx, body_for(c.data, c.filename)));
    EXPECT_EQ(data_path, (run_dir(tmp.path()) / c.filename).string());
    EXPECT_EQ(picture, data_path);
    EXPECT_EQ(fixtures::read_file(data_path), c.data);
    EXPECT_FALSE(fs::exists(run_dir(tmp.path()) / ("icon_" + c.filename)));
  }
  EXPECT_EQ(state->temp_files.snapshot().size(), 4u);  // data files only
}

TEST_F(FilesTest, OnlyTheFinalPathComponentIsUsed) {
  const Bytes data = {1, 2, 3};
  for (const std::string name : {"../x.png", "/etc/x.png", "a/b/x.png", "x.png/", "a/./x.png/."}) {
    SCOPED_TRACE(name);
    const auto [data_path, picture] = paths_of(call(commands::prepare_drag_file, ctx, body_for(data, name)));
    EXPECT_EQ(data_path, (run_dir(tmp.path()) / "x.png").string());
    EXPECT_EQ(picture, data_path);
  }
  EXPECT_TRUE(fs::exists(run_dir(tmp.path()) / "x.png"));
}

TEST_F(FilesTest, CreateFailures) {
  const Bytes data = {1, 2, 3};
  // Names without a final component leave the directory itself.
  for (const std::string name : {"..", "", "/", "a/.."}) {
    EXPECT_EQ(error_text(call(commands::prepare_drag_file, ctx, body_for(data, name))),
              "Failed to create temp file: Is a directory")
        << name;
  }
  // A link planted under the name is not followed.
  const auto target = tmp.path() / "target";
  std::ofstream(target) << "keep";
  fs::create_symlink(target, run_dir(tmp.path()) / "link.png");
  EXPECT_EQ(error_text(call(commands::prepare_drag_file, ctx, body_for(data, "link.png"))),
            "Failed to create temp file: Too many levels of symbolic links");
  EXPECT_EQ(fixtures::read_file(target), (Bytes{'k', 'e', 'e', 'p'}));

  ::setenv("TMPDIR", (tmp.path() / "missing").c_str(), 1);
  EXPECT_EQ(error_text(call(commands::prepare_drag_file, ctx, body_for(data, "x.png"))),
            "Failed to create temp file: No such file or directory");
  EXPECT_TRUE(state->temp_files.snapshot().empty());
}

TEST_F(FilesTest, PathsThatAreNotTextAreErrorsAfterTheFilesAreWritten) {
  const auto odd = tmp.path() / "bad\xff";  // a temporary directory whose name is not UTF-8
  fs::create_directory(odd);
  ::setenv("TMPDIR", odd.c_str(), 1);
  auto r = call(commands::prepare_drag_file, ctx, body_for(fixtures::png(4, 4, 6, 8), "x.png"));
  EXPECT_EQ(error_text(r), "Failed to convert icon path");
  r = call(commands::prepare_drag_file, ctx, body_for({1, 2}, "y.bin"));
  EXPECT_EQ(error_text(r), "Failed to convert path to string");
  // Written and recorded all the same.
  const auto dir = run_dir(odd);
  EXPECT_TRUE(fs::exists(dir / "x.png") && fs::exists(dir / "icon_x.png") && fs::exists(dir / "y.bin"));
  EXPECT_EQ(state->temp_files.snapshot().size(), 3u);
}

TEST_F(FilesTest, SameNameTwiceIsOverwrittenAndRecordedTwice) {
  paths_of(call(commands::prepare_drag_file, ctx, body_for({1, 2, 3}, "same.bin")));
  const auto [path, picture] = paths_of(call(commands::prepare_drag_file, ctx, body_for({9}, "same.bin")));
  EXPECT_EQ(fixtures::read_file(path), Bytes{9});
  EXPECT_EQ(state->temp_files.snapshot(), (std::vector<std::string>{path, path}));
}

TEST_F(FilesTest, ABrokenListStillWritesAndReturnsTheFiles) {
  EXPECT_THROW(state->temp_files.with_list([](auto&) { throw std::runtime_error("holder failed"); }),
               std::runtime_error);
  const Bytes png = fixtures::png(10, 10, 6, 8);
  const auto [path, icon] = paths_of(call(commands::prepare_drag_file, ctx, body_for(png, "b.png")));
  EXPECT_EQ(fixtures::read_file(path), png);
  EXPECT_EQ(icon, (run_dir(tmp.path()) / "icon_b.png").string());
  EXPECT_FALSE(state->temp_files.with_list([](auto&) {}));
}

TEST_F(FilesTest, ArgumentsAreCheckedBeforeAnythingIsWritten) {
  auto r = call(commands::prepare_drag_file, ctx, "{\"data\":[1,256],\"filename\":\"x.png\"}");
  EXPECT_FALSE(r.ok);
  r = call(commands::prepare_drag_file, ctx, "{\"data\":[1,2]}");
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// A disk that fills (here a file-size limit) while a drag file or its icon is written: a
// clear error or the data file as picture, never a part-written file, and nothing older lost.
TEST_F(FilesTest, WritesThatDoNotFitLeaveNoPartialFiles) {
  const Bytes old = {1, 2, 3};
  const auto dir = run_dir(tmp.path());
  const std::string kept = (dir / "big.png").string();
  const std::string icon_of_noise = (dir / "sized.png").string();
  const Bytes noise = write_faults::noise_ppm(64, 64);
  ASSERT_TRUE(pipeline::write_icon(noise, icon_of_noise));
  const auto icon_size = fs::file_size(icon_of_noise);
  fs::remove(icon_of_noise);
  const rlim_t limit = noise.size() + 1024;
  ASSERT_GT(icon_size, limit) << "the icon must be the one that does not fit";
  { std::ofstream(kept, std::ios::binary).write("\1\2\3", 3); }

  const int status = write_faults::in_child_with_file_size_limit(limit, [&] {
    // The parent's runtime threads do not survive the fork: a runtime of the child's own.
    runtime::AsyncRuntime child_rt{1, {UINT64_MAX, 2}};
    const commands::Context ctx{state, nullptr, &child_rt};
    // The data file does not fit: an error, the older file of that name kept, nothing recorded.
    const Bytes too_big(limit + 1, 7);
    auto r = call(commands::prepare_drag_file, ctx, body_for(too_big, "big.png"));
    if (r.ok || error_text(r) != "Failed to write temp file: File too large") return 1;
    if (!state->temp_files.snapshot().empty()) return 2;
    // The data file fits and its icon does not: the data file stands in as the picture.
    auto fits = call(commands::prepare_drag_file, ctx, body_for(noise, "noise.png"));
    if (!fits.ok) return 3;
    const auto [path, picture] = paths_of(fits);
    if (picture != path || state->temp_files.snapshot() != std::vector<std::string>{path}) return 4;
    // The icon writer alone says why.
    auto icon = pipeline::write_icon(noise, (dir / "icon_alone.png").string());
    if (icon || icon.error() != "File too large") return 5;
    return ::testing::Test::HasFailure() ? 6 : 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(fixtures::read_file(kept), old);
  EXPECT_EQ(fixtures::read_file(dir / "noise.png"), noise);
  EXPECT_EQ(write_faults::listing(dir), (std::vector<std::string>{"big.png", "noise.png"}));
}

}  // namespace
