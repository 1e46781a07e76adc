// A HEIC photo in the real window: dropped from another client (a file, and one found by its
// content in a dropped folder), shown on its card and in the comparison from our own decoder,
// compressed to JPEG, converted to every target, and dragged out as a JPEG.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/app.hpp"
#include "support/fixtures.hpp"
#include "support/heic_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::App;

// The drop source opens at this place. The drag target goes 300 pixels lower, since the source
// process lives until the end of the test and both windows are on screen together.
constexpr int kHelperX = 900, kHelperY = 100;

// Reads the cards from the page in document order, so index 0 is the first card. A card with no
// picture, or one still loading, gives shown false instead of a script error.
nlohmann::json cards(App& app) {
  return app.driver().execute(R"JS(
    return [...document.querySelectorAll('[data-testid="file-card"]')].map((c) => {
      const img = c.querySelector('[data-testid="card-picture"] img');
      return { name: c.getAttribute("aria-label"), status: c.dataset.status, text: c.textContent,
               shown: !!img && img.complete && img.naturalWidth > 0 };
    });)JS");
}

// Judges one snapshot, so the count and the statuses belong to the same moment. Pictures are
// looked at only when shown is true.
bool all(App& app, std::size_t count, const std::string& status, bool shown = false) {
  const auto now = cards(app);
  if (now.size() != count) return false;
  for (const auto& c : now) {
    if (c["status"] != status || (shown && !c["shown"].get<bool>())) return false;
  }
  return true;
}

// Clicks from script, with no pointer involved. The label goes inside a quoted selector, so it
// must not contain a double quote.
void press(App& app, const std::string& label) {
  app.driver().execute("document.querySelector(`button[aria-label=\"${arguments[0]}\"]`).click();", {label});
}

// A place in screen pixels, as xdotool takes it, not in page coordinates.
struct Point {
  int x, y;
};

// Declared ahead of its body because convert_to needs it. fx and fy are fractions of the element's
// width and height: 0.5, 0.5 is its centre.
Point on_screen(App& app, const std::string& selector, double fx, double fy);

// The format menu opens on a real press, as a user's.
void convert_to(App& app, const std::string& item) {
  const auto at = on_screen(app, "button[aria-label=\"Convert\"]", 0.5, 0.5);
  app.desk().run({"xdotool", "mousemove", std::to_string(at.x), std::to_string(at.y), "click", "1"});
  ASSERT_TRUE(desktop::eventually([&] { return app.driver().execute("return !!document.querySelector('[role=\"menuitem\"]');"); }));
  // The text must match the whole item exactly; with no match, find gives undefined and the click
  // throws in the page.
  app.driver().execute(
      "[...document.querySelectorAll('[role=\"menuitem\"]')].find((i) => i.textContent === arguments[0]).click();", {item});
}

Point on_screen(App& app, const std::string& selector, double fx, double fy) {
  const auto r = app.driver().execute(R"JS(
    const r = document.querySelector(arguments[0]).getBoundingClientRect();
    return [r.left + r.width * arguments[1], r.top + r.height * arguments[2]];
  )JS",
                                      {selector, fx, fy});
  const auto g = app.desk().geometry(app.window());
  // The page is taken to be 600 pixels high, and what the window has beyond that lies above it.
  // With a window at y 50 and 637 high, the bar is 37, so a point at page y 220 is at screen y
  // 307.
  const int title_bar = g.height - 600;
  return {g.x + static_cast<int>(std::lround(r[0].get<double>())),
          g.y + title_bar + static_cast<int>(std::lround(r[1].get<double>()))};
}

// One pass in which each step needs the one before: the cards come from the drop, the comparison
// and the drag out need the compressed result, and the conversions start from cards already named
// .jpg.
TEST(Heic, DroppedPhotoIsShownCompressedToJpegConvertedAndDraggedOut) {
  if (!fixtures::can_make_heic()) GTEST_SKIP() << "this libheif has no HEVC encoder";
  App app;
  const auto dir = app.desk().tmp();
  // Stored 640 wide and 480 high with a quarter turn, so a picture shown upright is taller than
  // wide. The comparison check below relies on that.
  auto photo = fixtures::heic({.width = 640, .height = 480, .orientation = 6});
  ASSERT_TRUE(photo) << photo.error();
  const fs::path file = dir / "IMG_0001.HEIC";
  fs::create_directories(dir / "album");
  for (const fs::path& p : {file, dir / "album" / "IMG_0002"}) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(photo->data()), photo->size());
  }

  // A real drop from another X client: the file, and a folder whose HEIC has no extension.
  desktop::Process source({PIXMINT_DND_HELPER, "source", std::to_string(kHelperX), std::to_string(kHelperY),
                           file.string(), (dir / "album").string()},
                          app.desk().env(), app.desk().dir() / "source.out", app.desk().dir() / "source.err");
  ASSERT_TRUE(desktop::eventually([&] { return app.desk().windows_named("dnd-source").size() == 1; }));
  // The button shows that the page has drawn its interface, so the drop does not come before there
  // is anything to receive it.
  ASSERT_TRUE(desktop::eventually(
      [&] { return app.driver().execute("return !!document.querySelector('button[aria-label=\"Compress\"]');"); }));
  const auto g = app.desk().geometry(app.window());
  app.desk().drag(kHelperX + 100, kHelperY + 100, g.x + 400, g.y + 300);

  // Both get cards whose pictures our decoder made (the web view cannot show HEIC).
  ASSERT_TRUE(desktop::eventually([&] { return all(app, 2, "idle", true); }, 60s)) << cards(app).dump() << app.log();
  press(app, "Compress");
  ASSERT_TRUE(desktop::eventually([&] { return all(app, 2, "success"); }, 60s)) << cards(app).dump();
  auto now = cards(app);
  EXPECT_EQ(now[0]["name"], "IMG_0001.jpg") << now.dump();
  EXPECT_NE(now[0]["text"].get<std::string>().find("JPEG"), std::string::npos) << now.dump();

  // The comparison's before side is a picture the web view could decode, upright (portrait).
  const auto picture = on_screen(app, "[data-testid=\"file-card\"] [data-testid=\"card-picture\"]", 0.5, 0.5);
  app.desk().run({"xdotool", "mousemove", std::to_string(picture.x), std::to_string(picture.y), "click", "1"});
  nlohmann::json before;
  ASSERT_TRUE(desktop::eventually([&] {
    before = app.driver().execute(R"JS(
      const i = document.querySelector('[role="dialog"] img[alt="Before"]');
      return i && i.complete && i.naturalWidth > 0 ? [i.naturalWidth, i.naturalHeight] : null;)JS");
    return before.is_array();
  })) << before.dump();
  EXPECT_LT(before[0].get<int>(), before[1].get<int>()) << before.dump();
  app.desk().run({"xdotool", "key", "Escape"});
  // The dialog must be gone before the drag, or the press would land on it and not on the card.
  ASSERT_TRUE(desktop::eventually([&] { return !app.driver().execute("return !!document.querySelector('[role=\"dialog\"]');").get<bool>(); }));

  // Dragged out: the JPEG lands in another client.
  desktop::Process target({PIXMINT_DND_HELPER, "target", std::to_string(kHelperX), std::to_string(kHelperY + 300)},
                          app.desk().env(), app.desk().dir() / "target.out", app.desk().dir() / "target.err");
  ASSERT_TRUE(desktop::eventually([&] { return app.desk().windows_named("dnd-target").size() == 1; }));
  ::usleep(1'500'000);  // the card's result picture settles
  const auto from = on_screen(app, "[data-testid=\"file-card\"]", 0.5, 0.4);
  const auto xdo = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    app.desk().run(args);
  };
  xdo({"mousemove", std::to_string(from.x), std::to_string(from.y)});
  ::usleep(200'000);
  xdo({"mousedown", "1"});
  // Six small moves of 4 pixels with the button held, 24 in all, let the drag begin on the card
  // before the long move.
  for (int i = 1; i <= 6; ++i) {
    xdo({"mousemove", std::to_string(from.x + 4 * i), std::to_string(from.y)});
    ::usleep(40'000);
  }
  ::usleep(1'500'000);
  // Goes on from that 24-pixel offset in equal steps and ends exactly at 1000, 500, inside the
  // target window. From x 200, step 12 is 224 + 776 * 12 / 24 = 612; multiplying first keeps the
  // integer division from losing the distance.
  for (int i = 1; i <= 24; ++i) {
    xdo({"mousemove", std::to_string(from.x + 24 + (kHelperX + 100 - from.x - 24) * i / 24),
         std::to_string(from.y + (kHelperY + 400 - from.y) * i / 24)});
    ::usleep(40'000);
  }
  ::usleep(400'000);
  xdo({"mouseup", "1"});
  std::string received;
  ASSERT_TRUE(desktop::eventually([&] {
    received = desktop::read_text(app.desk().dir() / "target.out");
    return !received.empty();
  })) << desktop::read_text(app.desk().dir() / "target.err") << app.log();
  // The target writes the path followed by a newline; only the first line is the path.
  const fs::path out = received.substr(0, received.find('\n'));
  EXPECT_EQ(out.filename(), "IMG_0001-compressed.jpg");
  const auto bytes = fixtures::read_file(out);
  ASSERT_GE(bytes.size(), 3u);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xD8);

  // Every target, as for any source.
  for (const auto& [item, ext] : std::vector<std::pair<std::string, std::string>>{
           {"PNG", "png"}, {"WebP", "webp"}, {"AVIF", "avif"}, {"JPEG", "jpg"}}) {
    SCOPED_TRACE(item);
    // A failed assertion inside convert_to only leaves that function, so this is what stops the
    // test.
    ASSERT_NO_FATAL_FAILURE(convert_to(app, item));
    ASSERT_TRUE(desktop::eventually([&] {
      const auto c = cards(app);
      return c.size() == 2 && c[0]["status"] == "success" && c[0]["name"] == "IMG_0001." + ext &&
             c[1]["status"] == "success";
    }, 90s)) << cards(app).dump();
  }
}

}  // namespace
