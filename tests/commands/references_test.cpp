// The page's reference commands: dropped files and kept results by id, with the original
// commands answering exactly as before when the optional arguments are absent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "commands/commands.hpp"
#include "commands/json.hpp"
#include "runtime/async_runtime.hpp"
#include "support/fixtures.hpp"
#include "temp_env.hpp"

namespace {

namespace fs = std::filesystem;
using commands::Reply;
using fixtures::Bytes;

// Calls the command functions directly rather than by name, with source files kept apart from the
// temporary directory the commands write to.
class ReferencesTest : public ::testing::Test {
 protected:
  // Waits on a future because the reply may come from a runtime thread; the promise stays alive in
  // this frame until then.
  Reply call(void (*fn)(const commands::Context&, const std::string&, commands::ReplyFn), const std::string& body) {
    std::promise<Reply> p;
    auto f = p.get_future();
    fn(ctx, body, [&p](Reply r) { p.set_value(std::move(r)); });
    return f.get();
  }

  std::string write(const std::string& name, const Bytes& bytes) {
    const fs::path path = files.path() / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path.string();
  }

  TempDirEnv tmp;
  fixtures::ScratchDir files;
  std::shared_ptr<state::AppState> state = std::make_shared<state::AppState>();
  runtime::AsyncRuntime rt{2, {UINT64_MAX, 2}};
  // Must stay below the state and the runtime: members are initialised in the order they are
  // declared, and this one takes both.
  commands::Context ctx{state, nullptr, &rt};
};

TEST_F(ReferencesTest, ProbeAnswersNameSizeAndTypeBySignatureOrTheEnginesError) {
  const Bytes png = fixtures::png(4, 3, 6, 8);
  // The order matters, as the checks below pick each file by its index. Adding a path only
  // registers it, so a file that does not exist gets an id too and its absence shows up when it is
  // probed.
  const std::string ids[] = {
      state->sources.add(write("photo", png)),            // no extension: the bytes decide
      state->sources.add(write("really-png.jpg", png)),   // the name lies
      state->sources.add(write("empty.png", {})),         // named as an image, is none
      state->sources.add(write("notes.txt", {'h', 'i'})),
      state->sources.add((files.path() / "gone.png").string()),
      // File type boxes alone: an HEVC brand among the compatible ones is HEIC, a generic one HEIF.
      state->sources.add(write("IMG_1", {0, 0, 0, 24, 'f', 't', 'y', 'p', 'm', 'i', 'f', '1', 0, 0, 0, 0,
                                         'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'})),
      state->sources.add(write("IMG_2", {0, 0, 0, 20, 'f', 't', 'y', 'p', 'm', 'i', 'f', '1', 0, 0, 0, 0,
                                         'm', 'i', 'a', 'f'})),
  };
  EXPECT_EQ(state->sources.add(files.path() / "photo"), ids[0]) << "the same path keeps its id";
  // An id that was never given out is mixed in with good ones: it must yield an error entry in its
  // own place, not fail the whole request.
  nlohmann::json body{{"ids", {ids[0], ids[1], ids[2], ids[3], ids[4], ids[5], ids[6], "s999"}}};
  const Reply r = call(commands::probe_sources, body.dump());
  ASSERT_TRUE(r.ok) << r.json;
  const std::string undetectable = "Failed to detect image format: The image format could not be determined";
  // Both sides are compared as parsed JSON, so the order of keys and the spacing do not matter but
  // the order of entries does. A file that exists reports its size even when its type is unknown,
  // so the empty one has size 0, while the missing one has no size at all.
  const auto expected = nlohmann::json::parse(R"([
    {"id": ")" + ids[0] + R"(", "name": "photo", "size": )" + std::to_string(png.size()) + R"(, "type": "image/png"},
    {"id": ")" + ids[1] + R"(", "name": "really-png.jpg", "size": )" + std::to_string(png.size()) + R"(, "type": "image/png"},
    {"id": ")" + ids[2] + R"(", "name": "empty.png", "size": 0, "error": ")" + undetectable + R"("},
    {"id": ")" + ids[3] + R"(", "name": "notes.txt", "size": 2, "error": ")" + undetectable + R"("},
    {"id": ")" + ids[4] + R"(", "name": "gone.png", "error": "File not found: )" + (files.path() / "gone.png").string() + R"("},
    {"id": ")" + ids[5] + R"(", "name": "IMG_1", "size": 24, "type": "image/heic"},
    {"id": ")" + ids[6] + R"(", "name": "IMG_2", "size": 20, "type": "image/heif"},
    {"id": "s999", "error": "Unknown file: s999"}
  ])");
  EXPECT_EQ(nlohmann::json::parse(r.json), expected);

  // A request of the wrong shape fails as a whole, unlike a bad id in a well-formed list.
  EXPECT_FALSE(call(commands::probe_sources, R"({"ids": "s1"})").ok);
  EXPECT_FALSE(call(commands::probe_sources, R"({"ids": [1]})").ok);
  EXPECT_FALSE(call(commands::probe_sources, R"({})").ok);
}

TEST_F(ReferencesTest, AKeptResultIsWrittenOnceAndDraggedReleasedByItsId) {
  const Bytes png = fixtures::png(64, 48, 2, 8);
  // The space, plus and percent sign would change if the name were ever decoded as a URL, so they
  // show that the path passes through unaltered.
  const std::string source = write("a b+c%.png", png);
  // The access time comes first and the modification time second. They differ, so taking the wrong
  // one would show, and the 5 nanoseconds show whether the part below a second survives.
  const struct timespec dated[2] = {{1'600'000'000, 0}, {1'577'923'200, 5}};  // modified 2020-01-02
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), dated, 0), 0);
  const std::string id = state->sources.add(source);
  // With keepResult the compressed picture stays on disk and the reply carries an id for it, which
  // the drag and release steps below use.
  nlohmann::json args{{"sourceId", id}, {"fileId", "card-1"}, {"compressionLevel", 75}, {"keepResult", true}};
  const Reply r = call(commands::compress_image, args.dump());
  ASSERT_TRUE(r.ok) << r.json;
  const auto reply = nlohmann::json::parse(r.json);
  EXPECT_FALSE(reply.contains("compressed_bytes")) << "no bytes cross when the result is kept";
  ASSERT_TRUE(reply.contains("result_id"));
  const std::string result = reply["result_id"];
  const auto kept = state->results.path(result);
  ASSERT_TRUE(kept.has_value());
  // The reported size is held against the file on disk, so the reply cannot describe something
  // other than what was kept.
  EXPECT_EQ(fixtures::read_file(*kept).size(), reply["compressed_size"].get<std::size_t>());

  // The same file by path, as every other caller sends it: the original reply, bytes and all.
  const Reply plain = call(commands::compress_image, nlohmann::json{{"path", files.path() / "a b+c%.png"}, {"fileId", "2"}}.dump());
  ASSERT_TRUE(plain.ok) << plain.json;
  const auto by_path = nlohmann::json::parse(plain.json);
  // This call leaves out compressionLevel as well, so the bytes match only if the default gives
  // the same output as the 75 sent above.
  EXPECT_EQ(by_path["compressed_bytes"].get<Bytes>(), fixtures::read_file(*kept));
  EXPECT_FALSE(by_path.contains("result_id"));

  // Dragged out: the kept file under its drag name, no bytes sent.
  const Reply drag = call(commands::prepare_drag_file, nlohmann::json{{"resultId", result}, {"filename", "a-compressed.png"}}.dump());
  ASSERT_TRUE(drag.ok) << drag.json;
  const auto paths = nlohmann::json::parse(drag.json);
  const std::string link = paths[0];
  EXPECT_EQ(fs::path(link).filename(), "a-compressed.png");
  EXPECT_EQ(fixtures::read_file(link), fixtures::read_file(*kept));
  struct stat st{};
  // stat follows symbolic links, so the time read is that of the file reached through the drag
  // path, whichever kind of link that is. It has to come from the source, since the compressed
  // file was written just now.
  ASSERT_EQ(::stat(link.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, dated[1].tv_sec) << "the dragged file is dated as its source";
  EXPECT_EQ(st.st_mtim.tv_nsec, dated[1].tv_nsec);
  EXPECT_TRUE(fs::exists(paths[1].get<std::string>())) << "an icon is made of the kept file";

  // decode_string strips the JSON quoting from the error. If the reply is no string, the empty
  // fallback makes the comparison fail instead of reading a missing value.
  EXPECT_EQ(commands::json::decode_string(
                call(commands::prepare_drag_file, R"({"resultId": "r999", "filename": "x.png"})").json)
                .value_or(""),
            "Unknown result: r999");
  EXPECT_EQ(commands::json::decode_string(
                call(commands::compress_image, R"({"sourceId": "s999", "fileId": "1"})").json)
                .value_or(""),
            "Unknown file: s999");

  // Released: the file and its drag link go; a second release finds nothing.
  EXPECT_EQ(call(commands::release_results, nlohmann::json{{"ids", {result}}}.dump()).json, "1");
  EXPECT_FALSE(fs::exists(*kept));
  EXPECT_FALSE(fs::exists(link));
  // Releasing an id twice is no error; it counts 0.
  EXPECT_EQ(call(commands::release_results, nlohmann::json{{"ids", {result}}}.dump()).json, "0");
}

}  // namespace
