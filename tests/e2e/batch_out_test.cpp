// Whole batches leaving the window, and folders coming in: a folder dropped from another X
// client becomes a card per image inside it; one drag carries 50 files into another client;
// saving into a folder never overwrites, reports a failing file and keeps the rest, and keeps
// the sources' modification times.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "support/app.hpp"
#include "support/fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::App;

// Screen position given to the helper's window; the drags start or end 100 pixels inside it.
constexpr int kHelperX = 900, kHelperY = 100;

// Creates missing parent folders first, because an ofstream does not create them and would fail
// silently here.
void put(const fs::path& p, const fixtures::Bytes& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST(BatchOut, ADroppedFolderOfNestedImagesGivesACardPerImage) {
  App app;
  const auto root = app.desk().tmp() / "holiday";
  put(root / "a.png", fixtures::png(40, 30, 2, 8));
  put(root / "day1" / "b.jpg", fixtures::jpeg(40, 30, 3));
  put(root / "day1" / "deeper" / "c.png", fixtures::png(20, 20, 6, 8));
  put(root / "day2" / "scan", fixtures::jpeg(32, 32, 1));  // no extension: taken by content
  std::ofstream(root / "day2" / "notes.txt") << "not an image";
  // The link leads back to the top folder, so a walk that followed it would find the same images
  // again under day2/loop.
  fs::create_directory_symlink(root, root / "day2" / "loop");

  // The helper is a process of its own, so the folder reaches the window through the desktop's
  // drag and drop and not through a call within the app.
  desktop::Process source({PIXMINT_DND_HELPER, "source", std::to_string(kHelperX), std::to_string(kHelperY),
                           root.string()},
                          app.desk().env(), app.desk().dir() / "source.out", app.desk().dir() / "source.err");
  ASSERT_TRUE(desktop::eventually([&] { return app.desk().windows_named("dnd-source").size() == 1; }));
  const auto g = app.desk().geometry(app.window());
  // Collecting has to start before the drag, as both waits below read the events it gathers.
  app.collect("drag-drop");
  // The two conditions mark the drag's progress: the source has reported that it began, and the
  // page's latest event says the pointer is over it.
  ASSERT_TRUE(app.desk().drag(kHelperX + 100, kHelperY + 100, g.x + 400, g.y + 300,
                              {desktop::says(app.desk().dir() / "source.err", "drag-begin"), [&] {
                                 const auto events = app.events("drag-drop");
                                 return !events.empty() && events.back()["type"] == "over";
                               }}));

  nlohmann::json events;
  // The events are kept outside the lambda so that a failed wait can print the last ones seen.
  ASSERT_TRUE(desktop::eventually([&] {
    events = app.events("drag-drop");
    return !events.empty() && events.back()["type"] == "drop";
  })) << events.dump();
  // The comparison is exact and ordered, so notes.txt, a path through the link or a repeated image
  // would each fail it.
  const std::vector<std::string> want = {(root / "a.png").string(), (root / "day1/b.jpg").string(),
                                         (root / "day1/deeper/c.png").string(), (root / "day2/scan").string()};
  EXPECT_EQ(events.back()["paths"], nlohmann::json(want));

  nlohmann::json names;
  EXPECT_TRUE(desktop::eventually([&] {
    // Collects each card's data-status. The wait ends when there are four cards and none of them
    // is still loading.
    names = app.driver().execute(
        "return [...document.querySelectorAll('[data-testid=\"file-card\"]')].map((c) => c.getAttribute('data-status'));");
    return names.size() == 4 && names.dump().find("loading") == std::string::npos;
  }, 30s)) << names.dump();
}

TEST(BatchOut, OneDragCarriesFiftyFilesIntoAnotherClient) {
  App app;
  std::vector<fixtures::Bytes> bytes;
  nlohmann::json items = nlohmann::json::array(), icon;
  for (int i = 0; i < 50; ++i) {
    // Widths run from 16 to 65, so no two images are alike and a file delivered under another's
    // name is caught by the byte comparison.
    bytes.push_back(fixtures::png(16 + i, 16, 2, 8));
    // Success gives an array of the item and an icon, while a refusal gives an object with an
    // error, which the array check below rejects.
    const auto reply = app.driver().execute_async(R"JS(
      const [data, name, done] = arguments;
      PixmintBridge.invoke("prepare_drag_file", { data: new Uint8Array(data), filename: name })
        .then(done, (e) => done({ error: e }));
    )JS", {bytes.back(), "shot" + std::to_string(i) + "-compressed.png"});
    ASSERT_TRUE(reply.is_array()) << reply.dump();
    items.push_back(reply[0]);
    // One drag shows one icon, so the first file's serves for all fifty.
    if (i == 0) icon = reply[1];
  }
  // The drag has to start from a mouse press in the page, so the listener must be in place before
  // the desktop presses the button. It fires once, and the outcome is left in window.__drag for
  // the last check.
  app.driver().execute(R"JS(
    const [item, icon] = arguments;
    window.__drag = "pending";
    document.addEventListener("mousedown", () => {
      PixmintBridge.startDrag({ item, icon }).then(() => { window.__drag = "ended"; }, (e) => { window.__drag = "refused: " + e; });
    }, { once: true });
  )JS", {items, icon});

  desktop::Process target({PIXMINT_DND_HELPER, "target", std::to_string(kHelperX), std::to_string(kHelperY)},
                          app.desk().env(), app.desk().dir() / "target.out", app.desk().dir() / "target.err");
  ASSERT_TRUE(desktop::eventually([&] { return app.desk().windows_named("dnd-target").size() == 1; }));
  const auto g = app.desk().geometry(app.window());
  // The other direction from the folder test: the press is in the app's window and the release is
  // over the helper.
  EXPECT_TRUE(app.desk().drag(g.x + 400, g.y + 300, kHelperX + 100, kHelperY + 100,
                              {{}, desktop::says(app.desk().dir() / "target.err", "drag-motion")}));

  std::vector<std::string> received;
  EXPECT_TRUE(desktop::eventually([&] {
    std::istringstream lines(desktop::read_text(app.desk().dir() / "target.out"));
    // The output is read again from the beginning on each try, so lines from the previous try must
    // go or they would be counted twice.
    received.clear();
    for (std::string line; std::getline(lines, line);) received.push_back(line);
    return received.size() == 50;
  })) << desktop::read_text(app.desk().dir() / "target.err");
  // The received paths must match the prepared items in order as well as in number.
  ASSERT_EQ(nlohmann::json(received), items);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(fs::path(received[i]).filename(), "shot" + std::to_string(i) + "-compressed.png");
    EXPECT_EQ(fixtures::read_file(received[i]), bytes[i]) << received[i];
  }
  // A refused drag leaves a text starting with refused, so only a drag that ended normally passes.
  EXPECT_TRUE(desktop::eventually([&] { return app.driver().execute("return window.__drag;") == "ended"; }));
}

TEST(BatchOut, SavingIntoAFolderNumbersClashesReportsFailuresAndKeepsTimes) {
  App app;
  const auto folder = app.desk().tmp() / "out";
  fs::create_directories(folder);
  // Takes the first name in advance, so even the first save under it has to be numbered.
  std::ofstream(folder / "a-compressed.png") << "already here";
  const auto source = app.desk().tmp() / "a.png";
  const auto png = fixtures::png(64, 48, 6, 8);
  std::ofstream(source, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  // The access time is left alone. The modification time has a quarter-second part, so a copy that
  // kept whole seconds only would be noticed.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1'500'000'000, 250'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);

  // The result kept from a dropped file; the time comes from that file, named by the id the drop
  // gave it.
  const auto dropped = app.drop({source.string()});
  ASSERT_EQ(dropped["ids"].size(), 1u) << dropped.dump();
  // With keepResult the reply carries a result_id, and the saves below name the result by that id
  // instead of sending the bytes.
  const auto kept = app.invoke("compress_image", {{"sourceId", dropped["ids"][0]}, {"fileId", "f1"}, {"keepResult", true}});
  ASSERT_TRUE(kept["ok"]) << kept.dump();
  const std::string result = kept["value"]["result_id"];
  // With .png added the name is 304 bytes long, over the 255 that Linux file systems commonly
  // allow, so this save fails whatever the folder holds.
  const std::string too_long(300, 'x');
  // The four saves start without waiting for each other, two of them under the same name.
  // allSettled keeps the answers in request order and lets one failure stand beside three
  // successes, so index 2 is the overlong name.
  const auto saved = app.driver().execute_async(R"JS(
    const [folder, result, mtimeSource, tooLong, done] = arguments;
    const names = ["a-compressed.png", "a-compressed.png", tooLong + ".png", "b-compressed.png"];
    Promise.allSettled(names.map((name) => PixmintBridge.saveFile({ folder, name, result, mtimeSource })))
      .then((all) => done(all.map((r) => r.status === "fulfilled" ? r.value : { error: r.reason })));
  )JS", {folder.string(), result, dropped["ids"][0], too_long});
  ASSERT_TRUE(saved.is_array() && saved.size() == 4) << saved.dump();
  const std::size_t size = kept["value"]["compressed_size"];

  EXPECT_EQ(saved[2]["error"], "Failed to save " + too_long + ".png: File name too long");
  // Either of the two clashing saves may get number 1, so the names are compared as a set and not
  // by position.
  std::set<std::string> landed;
  for (int i : {0, 1, 3}) {
    const std::string path = saved[i]["path"];
    landed.insert(fs::path(path).filename().string());
    EXPECT_EQ(fixtures::read_file(path).size(), size) << path;
    EXPECT_EQ(saved[i]["bytes"], size);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'500'000'000) << path;
    EXPECT_EQ(st.st_mtim.tv_nsec, 250'000'000) << path;
  }
  EXPECT_EQ(landed, (std::set<std::string>{"a-compressed (1).png", "a-compressed (2).png", "b-compressed.png"}));
  EXPECT_EQ(desktop::read_text(folder / "a-compressed.png"), "already here");
  // The file that was there before plus three saved ones; the failed save must not leave a partial
  // file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 4);
}

}  // namespace
