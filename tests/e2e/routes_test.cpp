// The shell's routes in the real window, with names that break naive query handling: spaces,
// '+', '%', '&', '#', non-ASCII and a newline, in folder names, file names and paths. A dropped
// file is reached only by the id its drop gave it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/app.hpp"
#include "support/fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using desktop::App;

// One drop supplies the id, and a single page script then takes that id through probe, picture,
// file, compress and save, so every check below reads from one collected object.
TEST(Routes, AwkwardNamesSurviveEveryRoute) {
  App app;
  const fs::path folder = app.desk().tmp() / "My Pictures + 100% & #1 café\nline";
  fs::create_directories(folder);
  // The literal "%20" catches a name decoded twice, which would turn it into a space, just as a
  // form-style decoder would turn '+' into one.
  const fs::path source = folder / "a b+c%20&d=#é\n.png";
  const fixtures::Bytes png = fixtures::png(300, 200, 6, 8);
  // The temporary stream closes at the end of this statement, so the whole file is on disk before
  // the drop.
  std::ofstream(source, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());

  const auto dropped = app.drop({source.string()});
  ASSERT_EQ(dropped["paths"], nlohmann::json({source.string()})) << dropped.dump();
  // Fatal, because the next line takes the first id.
  ASSERT_EQ(dropped["ids"].size(), 1u) << dropped.dump();
  const std::string id = dropped["ids"][0];

  // The driver appends the callback as the last argument. A rejected step skips the rest and
  // arrives as an error object, except the "s999" request, whose rejection is caught and kept as a
  // value.
  const auto got = app.driver().execute_async(R"JS(
    const [id, folder, done] = arguments;
    const hex = (bytes) => Array.from(bytes.slice(0, 12), (b) => String.fromCharCode(b)).join("");
    (async () => {
      const out = {};
      out.probe = await PixmintBridge.invoke("probe_sources", { ids: [id] });
      // The card picture through the real route: a WebP, not the page's fallback.
      out.picture = hex(await PixmintBridge.cardPicture({ edge: 64, source: id }));
      const file = await fetch(PixmintBridge.fileUrl({ source: id }));
      out.file = { status: file.status, type: file.headers.get("content-type"), size: (await file.arrayBuffer()).byteLength };
      const result = await PixmintBridge.invoke("compress_image", { sourceId: id, fileId: "c1", keepResult: true });
      out.result = result;
      const kept = await fetch(PixmintBridge.fileUrl({ result: result.result_id }));
      out.kept = (await kept.arrayBuffer()).byteLength;
      out.saved = await PixmintBridge.saveFile({ folder, name: "a b+c%20&d=#é\n-compressed.png", result: result.result_id, mtimeSource: id });
      out.refused = await PixmintBridge.cardPicture({ edge: 64, source: "s999" }).then(() => "made", (e) => e);
      out.unknown = (await fetch(PixmintBridge.fileUrl({ source: "/etc/passwd" }))).status;
      return out;
    })().then(done, (e) => done({ error: String(e) }));
  )JS", {id, folder.string()});
  // Stops here because the lookups below are on a const object, where a missing key must not be
  // read.
  ASSERT_FALSE(got.contains("error")) << got.dump();

  EXPECT_EQ(got["probe"][0]["name"], source.filename().string());
  EXPECT_EQ(got["probe"][0]["type"], "image/png");
  EXPECT_EQ(got["probe"][0]["size"], png.size());
  // A WebP file starts with "RIFF", four length bytes, then "WEBP" at offset 8; the length varies,
  // so it is left out.
  EXPECT_EQ(got["picture"].get<std::string>().substr(0, 4), "RIFF");
  EXPECT_EQ(got["picture"].get<std::string>().substr(8, 4), "WEBP");
  EXPECT_EQ(got["file"]["status"], 200);
  EXPECT_EQ(got["file"]["size"], png.size());
  EXPECT_FALSE(got["result"].contains("compressed_bytes"));
  EXPECT_EQ(got["kept"], got["result"]["compressed_size"]);
  const fs::path saved = got["saved"]["path"].get<std::string>();
  EXPECT_EQ(saved, folder / "a b+c%20&d=#é\n-compressed.png");
  // file_size throws when the file is missing, so this also proves the save reached the disk.
  EXPECT_EQ(fs::file_size(saved), got["result"]["compressed_size"].get<std::uintmax_t>());
  // Had a picture been returned, the value would be "made".
  EXPECT_EQ(got["refused"], "Unknown file: s999");
  EXPECT_EQ(got["unknown"], 404) << "no path of the page's own naming can be read";
}

}  // namespace
