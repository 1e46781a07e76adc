// What the cards do in the real window with real files: every format the engine reads gets a
// card and anything else is counted in a notice, a conversion gives the format asked for even
// when it grows, a result is named by what its bytes are, selected cards go with
// Delete, and the comparison opens fitted with a toggle to 100 %, its source side in the colours
// our decoder gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "compression/output_format.hpp"
#include "image/decoders/decoders.hpp"
#include "support/app.hpp"
#include "support/fixtures.hpp"
#include "support/heic_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::App;
using nlohmann::json;

fs::path write_fixture(const fs::path& path, const fixtures::Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

json run(App& app, const std::string& script, const json& args = json::array()) { return app.driver().execute(script, args); }

json statuses(App& app) {
  return run(app, R"JS(return [...document.querySelectorAll('[data-testid="file-card"]')].map((c) => c.dataset.status);)JS");
}

bool all_are(App& app, std::size_t count, const std::string& status) {
  const auto now = statuses(app);
  return now.size() == count && std::all_of(now.begin(), now.end(), [&](const json& s) { return s == status; });
}

void drop(App& app, const std::vector<std::string>& paths) {
  ASSERT_TRUE(desktop::eventually([&] { return run(app, "return !!document.querySelector('button[aria-label=\"Compress\"]');"); }));
  run(app, R"JS(void fetch("pixmint://localhost/shell/automation_drop", { method: "POST", body: JSON.stringify({ paths: arguments[0] }) });)JS",
      json::array({paths}));
  ASSERT_TRUE(desktop::eventually([&] { return all_are(app, paths.size(), "idle"); }, 60s)) << statuses(app).dump();
}

// A real click at the middle of the element (page coordinates), through the driver. When a card
// goes, the others slide to their new places (a transform that eases to none), so the place is
// read once nothing around the element is moving and it holds still: a place read mid-slide
// sends the click to a neighbour or to nothing.
void click(App& app, const std::string& selector) {
  const std::string place = R"JS(
    const e = document.querySelector(arguments[0]);
    if (!e) return null;
    for (let a = e; a; a = a.parentElement) {
      const t = getComputedStyle(a).transform;
      if (t && t !== "none") return null;
    }
    const r = e.getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
  )JS";
  json r;
  ASSERT_TRUE(desktop::eventually([&] {
    const json first = run(app, place, json::array({selector}));
    ::usleep(150'000);
    r = run(app, place, json::array({selector}));
    return !r.is_null() && r == first;
  })) << "no settled element for " << selector;
  app.driver().actions(json::array({{{"type", "pointer"}, {"id", "mouse"}, {"parameters", {{"pointerType", "mouse"}}},
                                     {"actions", json::array({{{"type", "pointerMove"}, {"origin", "viewport"}, {"x", r[0]}, {"y", r[1]}, {"duration", 0}},
                                                              {{"type", "pointerDown"}, {"button", 0}},
                                                              {{"type", "pointerUp"}, {"button", 0}}})}}}));
  ::usleep(200'000);
}

bool selected(App& app, const std::string& name) {
  return run(app, "const r = document.querySelector(`[role=\"row\"][aria-label=\"${arguments[0]}\"]`); return !!r && r.getAttribute('aria-selected') === 'true';",
             json::array({name})).get<bool>();
}

void key(App& app, const std::string& value) {
  app.driver().actions(json::array({{{"type", "key"}, {"id", "keyboard"},
                                     {"actions", json::array({{{"type", "keyDown"}, {"value", value}}, {{"type", "keyUp"}, {"value", value}}})}}}));
  ::usleep(200'000);
}

// The card's name, chips and badge as the user reads them.
json card(App& app, const std::string& index) {
  return run(app, R"JS(
    const c = document.querySelectorAll('[data-testid="file-card"]')[arguments[0]];
    const badge = c.querySelector('[data-testid="savings-badge"]');
    return { name: c.getAttribute("aria-label"), text: c.textContent, badge: badge ? badge.textContent : null };
  )JS", json::array({std::stoi(index)}));
}

TEST(Cards, AConversionGivesTheFormatAskedForAndAResultIsNamedByItsBytes) {
  App app;
  const fs::path webp = fs::path(PIXMINT_CORPUS) / "webp_gallery_4.webp";
  const auto lie = write_fixture(app.desk().tmp() / "really-png.jpg", fixtures::png(64, 64, 2, 8));
  ASSERT_NO_FATAL_FAILURE(drop(app, {webp.string(), lie.string()}));

  // Compress without a target: the PNG bytes come back named .png.
  click(app, "button[aria-label=\"Compress\"]");
  ASSERT_TRUE(desktop::eventually([&] { return all_are(app, 2, "success"); }, 60s)) << statuses(app).dump();
  EXPECT_EQ(card(app, "1")["name"], "really-png.png") << card(app, "1").dump();

  // Convert to JPEG: a JPEG, whatever its size; a growth says "+N%".
  click(app, "button[aria-label=\"Convert\"]");
  ASSERT_TRUE(desktop::eventually([&] { return run(app, "return document.querySelectorAll('[role=\"menuitem\"]').length > 0;"); }));
  run(app, R"JS([...document.querySelectorAll('[role="menuitem"]')].find((m) => m.textContent.trim() === "JPEG").click();)JS");
  ASSERT_TRUE(desktop::eventually([&] {
    const auto c = card(app, "0");
    return c["name"] == "webp_gallery_4.jpg" && all_are(app, 2, "success");
  }, 60s)) << card(app, "0").dump();
  const auto converted = card(app, "0");
  EXPECT_NE(converted["text"].get<std::string>().find("JPEG"), std::string::npos) << converted.dump();
  EXPECT_EQ(converted["text"].get<std::string>().find("Original kept"), std::string::npos) << converted.dump();
  const auto grown = card(app, "1");  // a 64 x 64 PNG of stripes is smaller than its JPEG
  EXPECT_EQ(grown["name"], "really-png.jpg");
  ASSERT_TRUE(grown["badge"].is_string()) << grown.dump();
  EXPECT_EQ(grown["badge"].get<std::string>().front(), '+') << grown.dump();

  // What the card holds is a JPEG.
  const auto answer = app.driver().execute_async(R"JS(
    const [path, done] = arguments;
    PixmintBridge.invoke("compress_image", { path, compressionLevel: 0, fileId: "y", outputFormat: "jpg" })
      .then((r) => done([r.output_format, Array.from(r.compressed_bytes.slice(0, 2))]), (e) => done(String(e)));
  )JS", json::array({webp.string()}));
  EXPECT_EQ(answer, json::parse(R"(["jpg", [255, 216]])")) << answer.dump();
}

// A 2x2 24-bit BMP: not a format the web view is asked to read, but one the engine decodes.
fixtures::Bytes bmp() {
  fixtures::Bytes b = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0,
                       1, 0, 24, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0x13, 0x0b, 0, 0, 0x13, 0x0b, 0, 0};
  b.resize(54, 0);
  for (int row = 0; row < 2; ++row) {
    for (std::uint8_t v : {0, 0, 255, 0, 255, 0, 0, 0}) b.push_back(v);  // red, green, padding
  }
  return b;
}

TEST(Cards, EveryImageTheEngineReadsGetsACardAndTheRestAreCounted) {
  App app;
  const auto tmp = app.desk().tmp();
  std::vector<std::string> paths = {
      write_fixture(tmp / "scan.bmp", bmp()).string(),
      write_fixture(tmp / "plain.png", fixtures::png(24, 24, 2, 8)).string(),
      write_fixture(tmp / "notes.txt", fixtures::Bytes{'h', 'i', '\n'}).string(),
      write_fixture(tmp / "text.png", fixtures::Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'}).string(),
  };
  const bool heic = fixtures::can_make_heic();
  if (heic) {
    const auto photo = fixtures::heic({.width = 64, .height = 48});
    ASSERT_TRUE(photo) << photo.error();
    paths.push_back(write_fixture(tmp / "phone.heic", *photo).string());
  }
  ASSERT_TRUE(desktop::eventually([&] { return run(app, "return !!document.querySelector('button[aria-label=\"Compress\"]');"); }));
  run(app, R"JS(void fetch("pixmint://localhost/shell/automation_drop", { method: "POST", body: JSON.stringify({ paths: arguments[0] }) });)JS",
      json::array({paths}));

  // The text file is counted, not shown; the text named .png is a failed card from the start.
  const std::string names = R"JS(return [...document.querySelectorAll('[data-testid="file-card"]')].map((c) => c.getAttribute("aria-label") + ":" + c.dataset.status).sort();)JS";
  std::vector<std::string> expected = {"plain.png:idle", "scan.bmp:idle", "text.png:error"};
  if (heic) expected.push_back("phone.heic:idle");
  std::sort(expected.begin(), expected.end());
  ASSERT_TRUE(desktop::eventually([&] { return run(app, names) == json(expected); }, 60s)) << run(app, names).dump();
  ASSERT_TRUE(desktop::eventually([&] {
    return run(app, "return document.body.innerText.includes('1 file skipped: not an image');").get<bool>();
  })) << run(app, "return document.body.innerText;").dump();

  // What has a card compresses.
  click(app, "button[aria-label=\"Compress\"]");
  ASSERT_TRUE(desktop::eventually([&] {
    const auto now = statuses(app);
    return std::count(now.begin(), now.end(), json("success")) == static_cast<long>(expected.size()) - 1;
  }, 60s)) << statuses(app).dump();
}

TEST(Cards, DeleteRemovesTheSelectedCards) {
  App app;
  std::vector<std::string> paths;
  for (const char* name : {"a.png", "b.png", "c.png"}) {
    paths.push_back(write_fixture(app.desk().tmp() / name, fixtures::png(24, 24, 2, 8)).string());
  }
  ASSERT_NO_FATAL_FAILURE(drop(app, paths));
  click(app, "[role=\"row\"][aria-label=\"a.png\"]");
  ASSERT_TRUE(desktop::eventually([&] { return run(app, "return !!document.querySelector('button[aria-label=\"Remove selected\"]');"); }));
  key(app, "\xee\x80\x97");  // Delete
  ASSERT_TRUE(desktop::eventually([&] { return statuses(app).size() == 2; })) << statuses(app).dump();
  click(app, "[role=\"row\"][aria-label=\"b.png\"]");
  ASSERT_TRUE(desktop::eventually([&] { return selected(app, "b.png"); }));
  key(app, "\xee\x80\x83");  // BackSpace
  ASSERT_TRUE(desktop::eventually([&] { return statuses(app).size() == 1; })) << statuses(app).dump();
  click(app, "[role=\"row\"][aria-label=\"c.png\"]");
  ASSERT_TRUE(desktop::eventually([&] { return selected(app, "c.png"); }));
  click(app, "button[aria-label=\"Remove selected\"]");
  EXPECT_TRUE(desktop::eventually([&] { return statuses(app).empty(); })) << statuses(app).dump();
}

TEST(Cards, TheComparisonOpensFittedWithAToggleTo100Percent) {
  App app;
  const auto big = write_fixture(app.desk().tmp() / "tall.jpg", fixtures::jpeg(1600, 2560, 3));
  ASSERT_NO_FATAL_FAILURE(drop(app, {big.string()}));
  click(app, "button[aria-label=\"Compress\"]");
  ASSERT_TRUE(desktop::eventually([&] { return all_are(app, 1, "success"); }, 60s)) << statuses(app).dump();
  ASSERT_TRUE(desktop::eventually([&] { return run(app, "return !!document.querySelector('button[aria-label=\"Compare\"]');"); }));
  run(app, "document.querySelector('button[aria-label=\"Compare\"]').click();");

  const std::string measure = R"JS(
    const viewer = document.querySelector('[data-testid="comparison-viewer"]');
    const after = document.querySelector('img[alt="After"]');
    const divider = document.querySelector('[data-testid="comparison-divider"]');
    if (!viewer || !after || !after.complete || after.naturalWidth === 0) return null;
    if (document.querySelector('[aria-label="Loading pictures"]')) return null;
    const v = viewer.getBoundingClientRect(), a = after.getBoundingClientRect(), d = divider.getBoundingClientRect();
    const header = getComputedStyle(document.querySelector('[role="dialog"] header')).backgroundColor;
    return { shown: [a.width, a.height], natural: [after.naturalWidth, after.naturalHeight],
             inside: a.left >= v.left && a.right <= v.right && a.top >= v.top && a.bottom <= v.bottom,
             divider: d.left >= v.left && d.right <= v.right, header };
  )JS";
  json fitted;
  ASSERT_TRUE(desktop::eventually([&] { return !(fitted = run(app, measure)).is_null(); }, 30s));
  EXPECT_TRUE(fitted["inside"].get<bool>()) << "the whole picture is in view: " << fitted.dump();
  EXPECT_LT(fitted["shown"][1].get<double>(), 2560) << fitted.dump();
  EXPECT_TRUE(fitted["divider"].get<bool>()) << fitted.dump();
  // An opaque header: rgb(), not rgba() with some transparency.
  EXPECT_EQ(fitted["header"].get<std::string>().rfind("rgb(", 0), 0u) << fitted.dump();

  run(app, "document.querySelector('button[aria-label=\"Show at 100 %\"]').click();");
  json actual;
  ASSERT_TRUE(desktop::eventually([&] {
    actual = run(app, measure);
    return !actual.is_null() && actual["shown"][1].get<double>() == 2560;
  }, 10s)) << actual.dump();
  EXPECT_TRUE(actual["divider"].get<bool>()) << "scrolled to the divider: " << actual.dump();
  EXPECT_TRUE(run(app, "return !!document.querySelector('button[aria-label=\"Fit to window\"]');"));
}

// A WebP with an Adobe RGB profile, whose profile the web view ignores: the comparison's before
// side is our decode, pixel for pixel, so it shows what the compression starts from.
TEST(Cards, TheComparisonShowsTheSourceInTheColoursWeDecode) {
  App app;
  const fs::path adobe = "/usr/share/color/icc/colord/AdobeRGB1998.icc";
  ASSERT_TRUE(fs::exists(adobe)) << "colord-data is installed by the setup";
  auto flat = image::DecodedImage::allocate(64, 48, image::PixelLayout::Rgb8);
  ASSERT_TRUE(flat) << flat.error();
  for (std::size_t i = 0; i < flat->data.size(); i += 3) {
    flat->data[i] = 40;
    flat->data[i + 1] = 200;
    flat->data[i + 2] = 60;
  }
  auto webp = compression::encode(compression::OutputFormat::WebP, *flat, 0);
  ASSERT_TRUE(webp) << webp.error();
  const auto bytes = fixtures::with_webp_icc(*webp, fixtures::read_file(adobe), 64, 48);
  const auto file = write_fixture(app.desk().tmp() / "wide.webp", bytes);
  auto decoded = image::decoders::decode(image::SourceFormat::WebP, bytes);
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_EQ(image::bytes_per_sample(decoded->layout), 1u);
  const std::size_t channels = image::channels(decoded->layout);
  const std::size_t centre = ((24 * 64) + 32) * channels;
  const json ours = {decoded->data[centre], decoded->data[centre + 1], decoded->data[centre + 2]};

  ASSERT_NO_FATAL_FAILURE(drop(app, {file.string()}));
  click(app, "button[aria-label=\"Compress\"]");
  ASSERT_TRUE(desktop::eventually([&] { return all_are(app, 1, "success"); }, 60s)) << statuses(app).dump();
  ASSERT_TRUE(desktop::eventually([&] { return run(app, "return !!document.querySelector('button[aria-label=\"Compare\"]');"); }));
  run(app, "document.querySelector('button[aria-label=\"Compare\"]').click();");

  // The centre pixel of a picture as the page draws it; the file's own bytes go through a blob.
  run(app, R"JS(
    window.__centre = (i) => {
      const c = document.createElement("canvas");
      c.width = i.naturalWidth;
      c.height = i.naturalHeight;
      const g = c.getContext("2d");
      g.drawImage(i, 0, 0);
      return { size: [i.naturalWidth, i.naturalHeight], pixel: [...g.getImageData(c.width >> 1, c.height >> 1, 1, 1).data].slice(0, 3) };
    };
    const raw = new Image();
    raw.onload = () => { window.__raw = window.__centre(raw); };
    raw.src = URL.createObjectURL(new Blob([new Uint8Array(arguments[0])], { type: "image/webp" }));
  )JS", json::array({bytes}));
  json before, raw;
  ASSERT_TRUE(desktop::eventually([&] {
    before = run(app, R"JS(
      const i = document.querySelector('[role="dialog"] img[alt="Before"]');
      return i && i.complete && i.naturalWidth > 0 ? window.__centre(i) : null;)JS");
    raw = run(app, "return window.__raw || null;");
    return !before.is_null() && !raw.is_null();
  }, 20s)) << before.dump() << raw.dump();
  EXPECT_EQ(before["size"], json::array({64, 48})) << before.dump();
  const auto distance = [&](const json& pixel) {
    int most = 0;
    for (int k = 0; k < 3; ++k) most = std::max(most, std::abs(pixel[k].get<int>() - ours[k].get<int>()));
    return most;
  };
  EXPECT_LE(distance(before["pixel"]), 1) << "ours " << ours.dump() << ", shown " << before.dump();
  // The point of it: the web view's own drawing of the file is another colour.
  EXPECT_GT(distance(raw["pixel"]), 8) << "ours " << ours.dump() << ", the web view's " << raw.dump();
}

}  // namespace
