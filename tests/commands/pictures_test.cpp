// The page's pictures, saves and cancels as commands of the one table: reachable by name as
// `pixmint invoke` reaches them, with JSON byte arrays there and bytes or files as they are for
// the URL scheme.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "commands/commands.hpp"
#include "runtime/async_runtime.hpp"
#include "support/fixtures.hpp"
#include "temp_env.hpp"

namespace {

namespace fs = std::filesystem;
using commands::Reply;
using fixtures::Bytes;

// Runs commands by name through dispatch. The source files lie in a scratch directory of their
// own, apart from the temporary directory the commands write to. Members are destroyed in reverse
// order, so the runtime goes before the state its work uses.
class PicturesTest : public ::testing::Test {
 protected:
  // Blocks until the reply arrives, since a command may answer from a runtime thread. With binary
  // left false the reply carries its data as JSON, as for a caller by name; with true it may carry
  // bytes or a file path.
  Reply call(std::string_view name, const nlohmann::json& args, bool binary = false) {
    commands::Context ctx{state, nullptr, &rt, binary};
    std::promise<Reply> p;
    auto f = p.get_future();
    EXPECT_TRUE(commands::dispatch(ctx, name, args.dump(), [&p](Reply r) { p.set_value(std::move(r)); })) << name;
    return f.get();
  }

  // Creates or overwrites a file but makes no folders, so a name with a subfolder needs that
  // folder to exist first.
  std::string write(const std::string& name, const Bytes& bytes) {
    const fs::path path = files.path() / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path.string();
  }

  TempDirEnv tmp;
  fixtures::ScratchDir files;
  std::shared_ptr<state::AppState> state = std::make_shared<state::AppState>();
  runtime::AsyncRuntime rt{2, {UINT64_MAX, 2}};
};

// Needs at least four bytes. A WebP file starts with the letters RIFF, which tells it from the PNG
// that went in.
std::string head(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.begin() + 4); }

TEST_F(PicturesTest, CardAndFullPicturesByIdAsBytesOrJsonArrays) {
  const Bytes png = fixtures::png(40, 30, 6, 8);
  const std::string path = write("a.png", png);
  const std::string id = state->sources.add(path);

  Reply r = call("card_picture", {{"edge", 16}, {"sourceId", id}}, true);
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.mime, "image/webp");
  EXPECT_EQ(head(r.bytes), "RIFF");
  // Without the binary flag the same picture comes as a JSON array of numbers and the MIME type
  // stays empty.
  r = call("card_picture", {{"edge", 16}, {"sourceId", id}});
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_TRUE(r.mime.empty());
  EXPECT_EQ(head(nlohmann::json::parse(r.json).get<std::vector<std::uint8_t>>()), "RIFF");

  // A PNG is shown as it is: streamed to the scheme, read whole for a JSON caller.
  r = call("full_picture", {{"sourceId", id}}, true);
  ASSERT_TRUE(r.ok) << r.json;
  // The reply names the source file itself instead of carrying its bytes, so nothing is copied or
  // encoded again.
  EXPECT_EQ(r.path, path);
  EXPECT_EQ(r.mime, "image/png");
  r = call("full_picture", {{"sourceId", id}});
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(nlohmann::json::parse(r.json).get<Bytes>(), png);

  // Stores the bytes as a result and gives back its id. The commands then take that id as
  // resultId, in the place a dropped file's id has as sourceId.
  const auto kept = commands::keep_result(*state, png, path);
  ASSERT_TRUE(kept) << kept.error();
  r = call("full_picture", {{"resultId", *kept}}, true);
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(fixtures::read_file(r.path), png);
  r = call("card_picture", {{"edge", 8}, {"resultId", *kept}}, true);
  EXPECT_EQ(head(r.bytes), "RIFF");

  struct Refused {
    const char* command;
    nlohmann::json args;
    std::string error;
  };
  // Exactly one id must be given, so none and both get the same error. An unknown id is reported
  // by the kind of id it was, and a missing edge is answered with the allowed range.
  const Refused refused[] = {
      {"card_picture", {{"edge", 16}, {"sourceId", "s999"}}, "Unknown file: s999"},
      {"full_picture", {{"resultId", "r999"}}, "Unknown result: r999"},
      {"full_picture", nlohmann::json::object(), "invalid args for full_picture: expected one of sourceId and resultId"},
      {"full_picture", {{"sourceId", id}, {"resultId", *kept}},
       "invalid args for full_picture: expected one of sourceId and resultId"},
      {"card_picture", {{"sourceId", id}}, "invalid args for card_picture: expected edge from 1 to 2048"},
  };
  for (const auto& c : refused) {
    r = call(c.command, c.args, true);
    EXPECT_FALSE(r.ok) << c.args;
    // Errors travel as a JSON string, so the expected text is dumped to get the same quotes and
    // escapes.
    EXPECT_EQ(r.json, nlohmann::json(c.error).dump()) << c.args;
  }
  // 2049 is the first edge past the upper limit of 2048.
  EXPECT_FALSE(call("card_picture", {{"edge", 2049}, {"sourceId", id}}).ok);
  // The id is known here, but the one-byte file behind it is no picture, so the failure comes from
  // reading it and not from the lookup.
  EXPECT_FALSE(call("card_picture", {{"edge", 16}, {"sourceId", state->sources.add(write("x.png", {'h'}))}}).ok);
}

TEST_F(PicturesTest, SaveResultWritesTheKeptFileUnderAFreeNameWithItsSourcesTime) {
  const Bytes png = fixtures::png(8, 8, 6, 8);
  const std::string source = write("a.png", png);
  // The first entry is the access time, which UTIME_OMIT leaves alone; the second sets a
  // modification time far enough in the past that a freshly written file cannot have it by chance.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1'500'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
  const std::string id = state->sources.add(source);
  const auto kept = commands::keep_result(*state, png, source);
  ASSERT_TRUE(kept) << kept.error();
  const fs::path out = files.path() / "out";
  fs::create_directories(out);

  // The reply gives the path really used and the number of bytes written. Passing the source's id
  // as mtimeSource asks for its modification time on the saved file.
  Reply r = call("save_result", {{"folder", out.string()}, {"name", "a-compressed.png"}, {"resultId", *kept}, {"mtimeSource", id}});
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(nlohmann::json::parse(r.json), (nlohmann::json{{"path", (out / "a-compressed.png").string()}, {"bytes", png.size()}}));
  // The same name again must not overwrite the first save: the second goes to "a-compressed
  // (1).png" and the reply says so.
  r = call("save_result", {{"folder", out.string()}, {"name", "a-compressed.png"}, {"resultId", *kept}});
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(nlohmann::json::parse(r.json)["path"], (out / "a-compressed (1).png").string());
  EXPECT_EQ(fixtures::read_file((out / "a-compressed (1).png").string()), png);
  struct stat st{};
  ASSERT_EQ(::stat((out / "a-compressed.png").c_str(), &st), 0);
  // The date is checked on the first save, the one that named a mtimeSource.
  EXPECT_EQ(st.st_mtim.tv_sec, 1'500'000'000);

  r = call("save_result", {{"folder", out.string()}, {"name", "b.png"}, {"resultId", "r999"}});
  EXPECT_EQ(r.json, nlohmann::json("Failed to save b.png: Unknown result: r999").dump());
  EXPECT_FALSE(call("save_result", {{"folder", out.string()}, {"resultId", *kept}}).ok);
}

TEST_F(PicturesTest, TakeDropRegistersDroppedPathsForTheShellAndInvokeButNotForThePage) {
  const Bytes png = fixtures::png(4, 4, 6, 8);
  fs::create_directories(files.path() / "album");
  // The image in the album sorts after the loose file by drop order, not by name: the loose path
  // is given first and the folder's content follows in its place.
  const std::string inside = write("album/b.png", png), loose = write("a.png", png);
  const Reply r = call("take_drop", {{"paths", {loose, (files.path() / "album").string()}}});
  ASSERT_TRUE(r.ok) << r.json;
  const auto taken = nlohmann::json::parse(r.json);
  EXPECT_EQ(taken["paths"], nlohmann::json({loose, inside}));
  // Adding a path again returns the id it already has, so these calls yield the very ids the
  // command handed out, in the order of the paths.
  EXPECT_EQ(taken["ids"], nlohmann::json({state->sources.add(loose), state->sources.add(inside)}));

  // The last flag marks the caller as the page. For it dispatch returns false on take_drop, as if
  // there were no such command.
  commands::Context page{state, nullptr, &rt, false, true};
  EXPECT_FALSE(commands::dispatch(page, "take_drop", R"({"paths": ["/etc/passwd"]})", [](Reply) {}))
      << "the page never names a path of its own";
  // Dispatch returns true once it has accepted the command, even though these empty arguments are
  // no valid request. The refusal above is therefore about the command and not about the caller as
  // such.
  EXPECT_TRUE(commands::dispatch(page, "card_picture", "{}", [](Reply) {}));
}

TEST_F(PicturesTest, CancelCompressionsCountsWhatItDropped) {
  // An id that matches nothing is no error: the reply succeeds with a count of 0. A plain string
  // in place of the list is refused.
  const Reply r = call("cancel_compressions", {{"fileIds", {"never-queued"}}});
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, "0");
  EXPECT_FALSE(call("cancel_compressions", {{"fileIds", "one"}}).ok);
}

}  // namespace
