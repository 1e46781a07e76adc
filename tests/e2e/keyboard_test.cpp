// Cards and the comparison by keyboard and pointer in the real window: selecting cards with
// clicks and keys, the batch buttons following the selection, a large picture's comparison
// opened at its divider and moved by keys, focus given back when a dialog closes, and a click
// that lands while the card's picture is being replaced. Screenshots go to e2e-shots/ beside
// the binary, for people to look at.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

#include "support/app.hpp"
#include "support/fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::App;
using nlohmann::json;

const fs::path kShots = fs::path(PIXMINT_BINARY).parent_path() / "e2e-shots";

fs::path write_fixture(const fs::path& path, const fixtures::Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return path;
}

json run(App& app, const std::string& script, const json& args = json::array()) {
  return app.driver().execute(script, args);
}

bool all_are(App& app, std::size_t count, const std::string& status) {
  const auto now = run(app, R"JS(return [...document.querySelectorAll('[data-testid="file-card"]')].map((c) => c.dataset.status);)JS");
  return now.size() == count && std::all_of(now.begin(), now.end(), [&](const json& s) { return s == status; });
}

void drop_and_compress(App& app, const std::vector<std::string>& paths) {
  ASSERT_TRUE(desktop::eventually([&] { return run(app, "return !!document.querySelector('button[aria-label=\"Compress\"]');"); }));
  run(app, R"JS(void fetch("pixmint://localhost/shell/automation_drop", { method: "POST", body: JSON.stringify({ paths: arguments[0] }) });)JS",
      {paths});
  ASSERT_TRUE(desktop::eventually([&] { return all_are(app, paths.size(), "idle"); }, 60s));
  run(app, "document.querySelector('button[aria-label=\"Compress\"]').click();");
  ASSERT_TRUE(desktop::eventually([&] { return all_are(app, paths.size(), "success"); }, 60s));
}

// W3C key values.
const std::string kControl = "\xee\x80\x89", kShift = "\xee\x80\x88", kTab = "\xee\x80\x84", kEnter = "\xee\x80\x87",
                  kEscape = "\xee\x80\x8c", kHome = "\xee\x80\x91", kEnd = "\xee\x80\x90", kLeft = "\xee\x80\x92",
                  kRight = "\xee\x80\x94";

// Presses each key in turn; `held` stays down around them all.
void keys(App& app, const std::vector<std::string>& presses, const std::string& held = "") {
  json steps = json::array();
  if (!held.empty()) steps.push_back({{"type", "keyDown"}, {"value", held}});
  for (const auto& key : presses) {
    steps.push_back({{"type", "keyDown"}, {"value", key}});
    steps.push_back({{"type", "keyUp"}, {"value", key}});
  }
  if (!held.empty()) steps.push_back({{"type", "keyUp"}, {"value", held}});
  app.driver().actions(json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", steps}}}));
}

// A click at the middle of the element's box (page coordinates), with a key held if given.
void click(App& app, const std::string& selector, const std::string& held = "") {
  const auto r = run(app, R"JS(
    const r = document.querySelector(arguments[0]).getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
  )JS", {selector});
  const json pause = {{"type", "pause"}, {"duration", 0}};
  json pointer = json::array({{{"type", "pointerMove"}, {"origin", "viewport"}, {"x", r[0]}, {"y", r[1]}, {"duration", 0}},
                              {{"type", "pointerDown"}, {"button", 0}},
                              {{"type", "pointerUp"}, {"button", 0}},
                              pause});
  json key = json::array({held.empty() ? pause : json{{"type", "keyDown"}, {"value", held}}, pause, pause,
                          held.empty() ? pause : json{{"type", "keyUp"}, {"value", held}}});
  app.driver().actions(json::array({{{"type", "pointer"}, {"id", "mouse"}, {"parameters", {{"pointerType", "mouse"}}}, {"actions", pointer}},
                                    {{"type", "key"}, {"id", "keyboard"}, {"actions", key}}}));
}

json selected(App& app) {
  return run(app, R"JS(return [...document.querySelectorAll('[role="row"][aria-selected="true"]')].map((r) => r.getAttribute("aria-label"));)JS");
}

// The focused element: its role or tag, and its accessible name.
json focused(App& app) {
  return run(app, R"JS(
    const e = document.activeElement;
    return [e.getAttribute("role") || e.tagName.toLowerCase(), e.getAttribute("aria-label") || e.textContent.trim()];
  )JS");
}

// The page answers input in its own time: the value of probe() once it equals expected, or its
// last value when it does not within a bound.
json settled(const std::function<json()>& probe, const json& expected) {
  json now;
  desktop::eventually([&] { return (now = probe()) == expected; }, 10s);
  return now;
}
#define EXPECT_SETTLES_TO(probe, expected)                  \
  do {                                                      \
    const json wanted_ = (expected);                        \
    EXPECT_EQ(settled([&] { return (probe); }, wanted_), wanted_); \
  } while (0)

// The probe's value once it differs from before (the focus has moved), or before after a bound.
json changed(const std::function<json()>& probe, const json& before) {
  json now = before;
  desktop::eventually([&] { return (now = probe()) != before; }, 10s);
  return now;
}

bool present(App& app, const std::string& selector) {
  return desktop::eventually(
      [&] { return run(app, "return !!document.querySelector(arguments[0]);", {selector}).get<bool>(); }, 10s);
}

// The focus comes back once the dialog's closing animation has run.
bool focus_comes_to(App& app, const json& expected) {
  return desktop::eventually([&] { return focused(app) == expected; }, 10s);
}

TEST(Keyboard, CardsAreSelectedByClicksAndKeysAndTheBatchButtonsFollowTheSelection) {
  App app;
  const auto dir = app.desk().tmp();
  ASSERT_NO_FATAL_FAILURE(drop_and_compress(app, {write_fixture(dir / "a.png", fixtures::png(120, 80, 2, 8)).string(),
                                                  write_fixture(dir / "b.jpg", fixtures::jpeg(96, 64, 3)).string(),
                                                  write_fixture(dir / "c.png", fixtures::png(64, 64, 6, 8)).string()}));
  const std::string footer = "[role=\"row\"][aria-label=\"%\"] [role=\"gridcell\"]:last-child";
  const auto of = [&](const std::string& name) {
    auto s = footer;
    return s.replace(s.find('%'), 1, name);
  };
  EXPECT_EQ(selected(app), json::array());
  EXPECT_TRUE(run(app, "return !!document.querySelector('button[aria-label=\"Drag all\"]');"));

  click(app, of("a.png"));
  EXPECT_SETTLES_TO(selected(app), json({"a.png"}));
  click(app, of("c.png"), kControl);
  EXPECT_SETTLES_TO(selected(app), json({"a.png", "c.png"}));
  EXPECT_TRUE(present(app, "button[aria-label=\"Drag 2 selected\"]"));
  EXPECT_TRUE(present(app, "button[aria-label=\"Save 2 selected\"]"));
  app.driver().screenshot(kShots / "keyboard" / "selected-cards.png");

  click(app, of("a.png"));
  EXPECT_SETTLES_TO(selected(app), json({"a.png"}));
  click(app, of("c.png"), kShift);
  EXPECT_SETTLES_TO(selected(app), json({"a.png", "b.jpg", "c.png"}));
  keys(app, {kEscape});
  EXPECT_SETTLES_TO(selected(app), json::array());
  keys(app, {"a"}, kControl);
  EXPECT_SETTLES_TO(selected(app), json({"a.png", "b.jpg", "c.png"}));

  // The card's picture opens the comparison, not the selection; Escape closes it alone.
  click(app, "[role=\"row\"][aria-label=\"b.jpg\"] button[aria-label=\"Compare\"]");
  ASSERT_TRUE(desktop::eventually([&] { return run(app, "return !!document.querySelector('[role=\"dialog\"]');"); }));
  keys(app, {kEscape});
  ASSERT_TRUE(desktop::eventually([&] { return run(app, "return !document.querySelector('[role=\"dialog\"]');"); }));
  EXPECT_EQ(selected(app), json({"a.png", "b.jpg", "c.png"}));
  EXPECT_TRUE(focus_comes_to(app, {"button", "Compare"})) << focused(app).dump();

  // Arrow keys walk the cards.
  run(app, "document.querySelector('[role=\"row\"][aria-label=\"a.png\"]').focus();");
  keys(app, {kRight, kRight});
  EXPECT_SETTLES_TO(focused(app), json({"row", "c.png"}));
  keys(app, {kLeft});
  EXPECT_SETTLES_TO(focused(app), json({"row", "b.jpg"}));

  // Removing a selected card drops it from the selection.
  click(app, "[role=\"row\"][aria-label=\"a.png\"] button[aria-label=\"Remove\"]");
  EXPECT_SETTLES_TO(selected(app), json({"b.jpg", "c.png"}));
  EXPECT_TRUE(present(app, "button[aria-label=\"Drag 2 selected\"]"));
  EXPECT_EQ(run(app, "return document.querySelector('[data-testid=\"results-announcer\"]').textContent;")
                .get<std::string>()
                .find("3 results ready"),
            0u);
}

TEST(Keyboard, EveryCardActionIsReachableByTabAndTheFocusComesBackFromTheComparison) {
  App app;
  const auto dir = app.desk().tmp();
  ASSERT_NO_FATAL_FAILURE(drop_and_compress(app, {write_fixture(dir / "one.png", fixtures::png(80, 60, 2, 8)).string()}));

  // From the page's start: the card, its Compare and Remove buttons, then the bar.
  run(app, "document.activeElement?.blur();");
  std::vector<json> order;
  for (int i = 0; i < 3; ++i) {
    const json before = focused(app);
    keys(app, {kTab});
    order.push_back(changed([&] { return focused(app); }, before));
  }
  EXPECT_EQ(order[0], json({"row", "one.png"}));
  EXPECT_EQ(order[1], json({"button", "Compare"}));
  EXPECT_EQ(order[2], json({"button", "Remove"}));
  // Focus can be seen: the Remove button shows and carries a ring. Transitions off, so that the
  // style read is where they would end (a busy machine may not run them at all).
  const auto look = run(app, R"JS(
    const e = document.activeElement;
    e.style.transition = "none";
    const s = getComputedStyle(e);
    return [e.matches(":focus-visible"), s.opacity, s.boxShadow.includes("0px 0px 0px 2px")];
  )JS");
  EXPECT_EQ(look, json({true, "1", true}));
  keys(app, {kTab});
  order.push_back(changed([&] { return focused(app); }, order[2]));
  EXPECT_NE(order[3][1], "");

  // Enter on the card opens the comparison with the slider focused; Escape gives the card back,
  // so the next Tab and Enter open the comparison again rather than remove anything.
  run(app, "document.querySelector('[role=\"row\"]').focus();");
  keys(app, {kEnter});
  ASSERT_TRUE(desktop::eventually([&] { return run(app, "return !!document.querySelector('[role=\"dialog\"]');"); }));
  EXPECT_SETTLES_TO(focused(app), json({"slider", "Comparison slider"}));
  keys(app, {kEscape});
  ASSERT_TRUE(desktop::eventually([&] { return run(app, "return !document.querySelector('[role=\"dialog\"]');"); }));
  ASSERT_TRUE(focus_comes_to(app, {"row", "one.png"})) << focused(app).dump();
  keys(app, {kTab, kEnter});
  ASSERT_TRUE(desktop::eventually([&] { return run(app, "return !!document.querySelector('[role=\"dialog\"]');"); }));
  keys(app, {kEscape});
  ASSERT_TRUE(desktop::eventually([&] { return run(app, "return !document.querySelector('[role=\"dialog\"]');"); }));
  EXPECT_TRUE(focus_comes_to(app, {"button", "Compare"})) << focused(app).dump();
  EXPECT_EQ(run(app, "return document.querySelectorAll('[data-testid=\"file-card\"]').length;"), 1);

  // The statistics dialog gives its button back too.
  run(app, "document.querySelector('button[aria-label=\"Analytics\"]').focus();");
  keys(app, {kEnter});
  ASSERT_TRUE(desktop::eventually([&] { return run(app, "return !!document.querySelector('[role=\"dialog\"]');"); }));
  keys(app, {kEscape});
  ASSERT_TRUE(desktop::eventually([&] { return run(app, "return !document.querySelector('[role=\"dialog\"]');"); }));
  EXPECT_TRUE(focus_comes_to(app, {"button", "Analytics"})) << focused(app).dump();
}

TEST(Keyboard, ALargePictureOpensAtItsDividerWhichTheKeysMove) {
  App app;
  const auto source = write_fixture(app.desk().tmp() / "large.jpg", fixtures::jpeg(3000, 2000, 3));
  ASSERT_NO_FATAL_FAILURE(drop_and_compress(app, {source.string()}));

  // Pressed while the card's picture is swapped for a new one: the click still opens the view.
  const auto box = run(app, R"JS(
    const r = document.querySelector('[data-testid="card-picture"]').getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
  )JS");
  const json pointer = {{"type", "pointer"}, {"id", "mouse"}, {"parameters", {{"pointerType", "mouse"}}}};
  auto press = pointer;
  press["actions"] = json::array({{{"type", "pointerMove"}, {"origin", "viewport"}, {"x", box[0]}, {"y", box[1]}, {"duration", 0}},
                                  {{"type", "pointerDown"}, {"button", 0}}});
  app.driver().actions(json::array({press}), false);
  ASSERT_TRUE(desktop::eventually([&] { return !run(app, "return !!document.querySelector('[role=\"dialog\"]');").get<bool>(); }));
  run(app, R"JS(for (const i of document.querySelectorAll('[data-testid="card-picture"] img')) i.replaceWith(i.cloneNode());)JS");
  auto release = pointer;
  release["actions"] = json::array({{{"type", "pointerUp"}, {"button", 0}}});
  app.driver().actions(json::array({release}));
  ASSERT_TRUE(desktop::eventually([&] { return run(app, "return !!document.querySelector('[data-testid=\"comparison-divider\"]');"); }));

  // Where the divider stands in the viewer's visible box, in pixels from its middle.
  const auto offset = [&] {
    return run(app, R"JS(
      const v = document.querySelector('[data-testid="comparison-viewer"]').getBoundingClientRect();
      const d = document.querySelector('[data-testid="comparison-divider"]').getBoundingClientRect();
      return [d.left + d.width / 2 - (v.left + v.width / 2), d.top + d.height / 2 - (v.top + v.height / 2), v.width];
    )JS");
  };
  json at;
  EXPECT_TRUE(desktop::eventually([&] {
    at = offset();
    return std::abs(at[0].get<double>()) < 8 && std::abs(at[1].get<double>()) < 8;
  })) << at.dump();
  // The opening zoom has run when no animation is left running.
  EXPECT_TRUE(desktop::eventually(
      [&] { return run(app, "return document.getAnimations().every((a) => a.playState !== 'running');").get<bool>(); }));
  app.driver().screenshot(kShots / "keyboard" / "large-comparison-at-divider.png");

  const auto position = [&] {
    return run(app, "return Number(document.querySelector('[data-testid=\"comparison-divider\"]').getAttribute('aria-valuenow'));");
  };
  const auto in_view = [&] { return std::abs(offset()[0].get<double>()) < offset()[2].get<double>() / 2; };
  keys(app, {kRight, kRight});
  EXPECT_SETTLES_TO(position(), 52);
  keys(app, {kLeft}, kShift);
  EXPECT_SETTLES_TO(position(), 42);
  keys(app, {kEnd});
  EXPECT_SETTLES_TO(position(), 100);
  EXPECT_TRUE(desktop::eventually(in_view)) << offset().dump();
  keys(app, {kHome});
  EXPECT_SETTLES_TO(position(), 0);
  EXPECT_TRUE(desktop::eventually(in_view)) << offset().dump();
  EXPECT_EQ(run(app, "return document.querySelector('img[alt=\"Before\"]').style.clipPath;"), "inset(0px 100% 0px 0px)");
  keys(app, {kEscape});
  ASSERT_TRUE(desktop::eventually([&] { return run(app, "return !document.querySelector('[role=\"dialog\"]');"); }));
  EXPECT_TRUE(focus_comes_to(app, {"button", "Compare"})) << focused(app).dump();
}

}  // namespace
