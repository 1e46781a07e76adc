// The stored page and the event texts the shell sends to it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shell/assets.hpp"
#include "shell/events.hpp"

namespace {

namespace assets = shell::assets;
namespace events = shell::events;

// Walks from lookup to unpacking, because a stored path is only useful if its bytes can also be
// restored.
TEST(StoredPage, RootIsTheDocumentAndEveryFileUnpacks) {
  auto root = assets::find("/");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->path, "/index.html");
  EXPECT_EQ(assets::find("")->path, "/index.html");
  EXPECT_FALSE(assets::find("/missing.js").has_value());
  // The lookup must not collapse dot segments. Resolving this path would give /index.html, but it
  // has to miss.
  EXPECT_FALSE(assets::find("/../index.html").has_value());

  bool has_favicon = false;
  for (const auto& a : assets::all()) {
    auto bytes = assets::decompress(a);
    ASSERT_TRUE(bytes.has_value()) << a.path;
    // The recorded size is the unpacked length, so a short or overlong result fails here.
    EXPECT_EQ(bytes->size(), a.size);
    has_favicon |= a.path == "/favicon.png";
  }
  EXPECT_TRUE(has_favicon);
  const auto html = assets::decompress(*root);
  const std::string text(html->begin(), html->end());
  EXPECT_NE(text.find("<title>Pixmint</title>"), std::string::npos);
}

TEST(StoredPage, DamagedDataIsAnErrorNotACrash) {
  const std::uint8_t junk[] = {1, 2, 3, 4};
  // Claims 100 unpacked bytes from four packed ones. The failure has to come back as an error text
  // naming the path.
  const assets::Asset bad{"/x.js", junk, 100};
  EXPECT_EQ(assets::decompress(bad).error(), "stored page file /x.js is damaged");
}

TEST(StoredPage, ContentTypes) {
  // The .CSS row shows that the extension's case does not matter, and /noext shows the fallback
  // for a path without one.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-abc.js", "text/javascript; charset=utf-8"},
      {"/assets/style.CSS", "text/css; charset=utf-8"},
      {"/favicon.png", "image/png"},
      {"/assets/font.woff2", "font/woff2"},
      {"/noext", "application/octet-stream"},
  };
  for (const auto& [path, mime] : cases) EXPECT_EQ(assets::mime_type(path), mime) << path;
}

TEST(PageEvents, DragDropEventsAndPayload) {
  const std::vector<std::string> paths = {"/tmp/a.png", "/tmp/b \"c\".jpg"};
  // Both sides are parsed, so key order and spacing cannot fail the comparison.
  EXPECT_EQ(nlohmann::json::parse(events::drag_enter(paths, {12, 34.5})),
            nlohmann::json::parse(R"({"type":"enter","paths":["/tmp/a.png","/tmp/b \"c\".jpg"],
                                      "position":{"x":12,"y":34.5}})"));
  EXPECT_EQ(nlohmann::json::parse(events::drag_over({1, 2})),
            nlohmann::json::parse(R"({"type":"over","position":{"x":1,"y":2}})"));
  EXPECT_EQ(nlohmann::json::parse(events::drag_drop(paths, {0, 0}))["type"], "drop");
  EXPECT_EQ(events::drag_leave(), R"({"type":"leave"})");

  // Keys in order: args, then cwd.
  EXPECT_EQ(events::payload_json({{"/usr/bin/pixmint", "--x"}, "/tmp"}),
            R"({"args":["/usr/bin/pixmint","--x"],"cwd":"/tmp"})");
  // The && stops the script quietly where the page has no __PIXMINT__ object. The event name is
  // quoted, while the payload goes in unquoted as a JavaScript value.
  EXPECT_EQ(events::emit_script("single-instance", "{}"),
            R"(window.__PIXMINT__&&window.__PIXMINT__.emit("single-instance",{});)");
}

}  // namespace
