// The output options in the real window, as a user sets them: a long edge typed into the bar
// and "Keep, without location" picked from its menu; a phone photo with its camera, date and
// GPS position is compressed, its card says the new size, and the file dragged out into another
// client is that size and keeps the camera and the date but not the position.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "image/decoders/decoders.hpp"
#include "support/app.hpp"
#include "support/exiftool.hpp"
#include "support/fixtures.hpp"
#include "support/metadata_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::App;
using nlohmann::json;
namespace md = fixtures::metadata;

// Helper windows sit to the right of the app's 800-pixel window.
constexpr int kHelperX = 900, kHelperY = 100;

json run(App& app, const std::string& script, const json& args = json::array()) { return app.driver().execute(script, args); }

void xdo(App& app, std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  app.desk().run(args);
}

struct Point {
  int x, y;
};

// Screen position of a point of an element, given as fractions of its box.
Point on_screen(App& app, const std::string& selector, double fx = 0.5, double fy = 0.5) {
  const auto r = run(app, R"JS(
    const r = document.querySelector(arguments[0]).getBoundingClientRect();
    return [r.left + r.width * arguments[1], r.top + r.height * arguments[2]];
  )JS", {selector, fx, fy});
  const auto g = app.desk().geometry(app.window());
  const int title_bar = g.height - 600;
  return {g.x + static_cast<int>(std::lround(r[0].get<double>())),
          g.y + title_bar + static_cast<int>(std::lround(r[1].get<double>()))};
}

void click_at(App& app, const std::string& selector) {
  const Point p = on_screen(app, selector);
  xdo(app, {"mousemove", std::to_string(p.x), std::to_string(p.y), "click", "1"});
}

json card(App& app) {
  return run(app, R"JS(
    const c = document.querySelector('[data-testid="file-card"]');
    if (!c) return null;
    const d = c.querySelector('[data-testid="output-dimensions"]');
    return { status: c.dataset.status, name: c.getAttribute("aria-label"), dimensions: d ? d.textContent : null };)JS");
}

// The card's small result picture replaces the source's after the result lands; a press on the
// card is meant for it once that has settled.
bool picture_settled(App& app) {
  const auto shown = [&] { return run(app, "const i = document.querySelector('[data-testid=\"card-picture\"] img'); return i ? i.src : '';"); };
  return desktop::eventually([&] {
    const auto before = shown();
    ::usleep(1'500'000);
    return before != "" && shown() == before;
  });
}

TEST(OutputOptions, ALongEdgeAndKeptMetadataWithoutLocationReachTheDraggedFile) {
  App app;
  // A phone photo: stored 2400 x 1600 and turned by its EXIF, so shown 1600 x 2400; camera, date
  // taken and a GPS position in EXIF, the position again in XMP.
  const fs::path photo = app.desk().tmp() / "IMG_2041.jpg";
  const auto bytes = md::jpeg_with_metadata(fixtures::jpeg(2400, 1600, 3), md::exif(true, 6, 2400, 1600),
                                            md::xmp(6, 2400, 1600), md::iptc());
  std::ofstream(photo, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_FALSE(exiftool::gps_tags(exiftool::read(photo.string())).empty()) << "the source has a position";

  ASSERT_TRUE(desktop::eventually([&] { return run(app, "return !!document.querySelector('input[aria-label=\"Long edge\"]');"); }));
  const std::string field = "input[aria-label=\"Long edge\"]";
  const auto field_state = [&] {
    return run(app, "const f = document.querySelector(arguments[0]); return [f.value, f.getAttribute('aria-invalid')];", {field});
  };
  // Typed as a user types: a size out of range is marked and not taken, then a good one. The
  // field is clicked until it has the focus (the bar may still be settling as the page starts).
  ASSERT_TRUE(desktop::eventually([&] {
    if (run(app, "return document.activeElement === document.querySelector(arguments[0]);", {field}) == true) return true;
    click_at(app, field);
    return false;
  }));
  xdo(app, {"type", "--delay", "60", "9"});
  ASSERT_TRUE(desktop::eventually([&] { return field_state() == json::array({"9", "true"}); })) << field_state().dump();
  xdo(app, {"key", "BackSpace"});
  xdo(app, {"type", "--delay", "60", "1280"});
  xdo(app, {"key", "Tab"});
  ASSERT_TRUE(desktop::eventually([&] { return field_state() == json::array({"1280", nullptr}); })) << field_state().dump();

  // The metadata menu opens on a real press; its choice names the button.
  click_at(app, "button[aria-label^=\"Metadata:\"]");
  ASSERT_TRUE(desktop::eventually([&] { return run(app, "return !!document.querySelector('[role=\"menuitemradio\"]');"); }));
  click_at(app, "[role=\"menuitemradio\"]:nth-child(2)");
  ASSERT_TRUE(desktop::eventually([&] {
    return run(app, "return !!document.querySelector('button[aria-label=\"Metadata: Keep, without location\"]');");
  })) << run(app, "return document.querySelector('[aria-label^=\"Metadata:\"]').outerHTML;").dump();

  app.drop({photo.string()});
  ASSERT_TRUE(desktop::eventually([&] { return card(app).is_object() && card(app)["status"] == "idle"; }, 60s)) << card(app).dump();
  click_at(app, "button[aria-label=\"Compress\"]");
  ASSERT_TRUE(desktop::eventually([&] { return card(app)["status"] == "success"; }, 60s)) << card(app).dump() << app.log();
  // Upright 1600 x 2400, its long edge now 1280.
  EXPECT_EQ(card(app)["dimensions"], "Resized to 853 × 1280 px") << card(app).dump();
  ASSERT_TRUE(picture_settled(app));

  // Dragged out into another client, as a user saves it.
  desktop::Process target({PIXMINT_DND_HELPER, "target", std::to_string(kHelperX), std::to_string(kHelperY)},
                          app.desk().env(), app.desk().dir() / "target.out", app.desk().dir() / "target.err");
  ASSERT_TRUE(desktop::eventually([&] { return app.desk().windows_named("dnd-target").size() == 1; }));
  const auto from = on_screen(app, "[data-testid=\"file-card\"]", 0.5, 0.4);
  xdo(app, {"mousemove", std::to_string(from.x), std::to_string(from.y)});
  xdo(app, {"mousedown", "1"});
  for (int i = 1; i <= 6; ++i) xdo(app, {"mousemove", std::to_string(from.x + 4 * i), std::to_string(from.y)});
  // The shell has the drag once its icon is written (in the run's drag folder).
  const auto icon_written = [&] {
    for (const auto& e : fs::directory_iterator(app.desk().tmp())) {
      if (e.path().filename().string().starts_with("pixmint-drag-") &&
          fs::exists(e.path() / "icon_IMG_2041-compressed.jpg")) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(desktop::eventually(icon_written));
  for (int i = 1; i <= 24; ++i) {
    xdo(app, {"mousemove", std::to_string(from.x + 24 + (kHelperX + 100 - from.x - 24) * i / 24),
              std::to_string(from.y + (kHelperY + 100 - from.y) * i / 24)});
  }
  const auto seen = desktop::says(app.desk().dir() / "target.err", "drag-motion");
  int nudge = 0;
  EXPECT_TRUE(desktop::eventually([&] {
    if (seen()) return true;
    xdo(app, {"mousemove", std::to_string(kHelperX + 100 + (++nudge % 2)), std::to_string(kHelperY + 100)});
    return seen();
  }));
  xdo(app, {"mouseup", "1"});

  std::string received;
  ASSERT_TRUE(desktop::eventually([&] {
    received = desktop::read_text(app.desk().dir() / "target.out");
    return !received.empty();
  })) << desktop::read_text(app.desk().dir() / "target.err") << app.log();
  const fs::path file = received.substr(0, received.find('\n'));
  EXPECT_EQ(file.filename(), "IMG_2041-compressed.jpg");

  const auto out = fixtures::read_file(file);
  auto decoded = image::decoders::decode(image::SourceFormat::Jpeg, out);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->width, 853u);
  EXPECT_EQ(decoded->height, 1280u);
  const auto tags = exiftool::read(file.string());
  EXPECT_EQ(tags.value("IFD0:Make", ""), md::kMake) << tags.dump(1);
  EXPECT_EQ(tags.value("IFD0:Model", ""), md::kModel);
  EXPECT_EQ(tags.value("ExifIFD:DateTimeOriginal", ""), md::kDateTaken);
  EXPECT_EQ(tags.value("XMP-dc:Creator", ""), md::kCreator);
  EXPECT_EQ(tags.value("IFD0:Orientation", 0), 1) << "the pixels are upright already";
  EXPECT_EQ(tags.value("ExifIFD:ExifImageWidth", 0), 853);
  EXPECT_EQ(tags.value("ExifIFD:ExifImageHeight", 0), 1280);
  EXPECT_EQ(exiftool::gps_tags(tags), "");
}

}  // namespace
