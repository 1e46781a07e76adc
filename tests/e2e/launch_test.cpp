// Files named on the command line, at the first launch or at a second one, arrive in the
// real window as if they had been dropped on it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/app.hpp"
#include "support/fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::App;

void write_fixture(const fs::path& path, const fixtures::Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

nlohmann::json card_names(App& app) {
  return app.driver().execute(
      R"JS(return [...document.querySelectorAll('[data-testid="file-card"]')].map((c) => c.getAttribute("aria-label")).sort();)JS");
}

TEST(Launch, FilesNamedAtTheFirstLaunchAreAdded) {
  fixtures::ScratchDir dir;
  const auto a = dir.write("a.png", fixtures::png(32, 32, 2, 8));
  const auto b = dir.write("b.jpg", fixtures::jpeg(32, 32, 3));
  App app({a, b});
  nlohmann::json names;
  EXPECT_TRUE(desktop::eventually([&] { return (names = card_names(app)) == nlohmann::json({"a.png", "b.jpg"}); }, 60s))
      << names.dump();
}

TEST(Launch, FilesNamedAtASecondLaunchAreAddedToTheRunningWindow) {
  App app;
  ASSERT_TRUE(desktop::eventually(
      [&] { return app.driver().execute("return !!document.querySelector('button[aria-label=\"Compress\"]');"); }));
  const fs::path dir = app.desk().tmp() / "photos";
  fs::create_directories(dir);
  write_fixture(dir / "c.png", fixtures::png(16, 16, 2, 8));
  write_fixture(dir / "d.jpg", fixtures::jpeg(16, 16, 3));

  // Relative names are taken from the second launch's own folder; options are not files.
  desktop::Process second({PIXMINT_BINARY, "--x", "c.png", "d.jpg", "missing.png"}, app.desk().env(),
                          app.desk().dir() / "second.out", app.desk().dir() / "second.err", dir.string());
  EXPECT_EQ(second.wait(20s), std::optional<int>(0));
  nlohmann::json names;
  EXPECT_TRUE(desktop::eventually([&] { return (names = card_names(app)) == nlohmann::json({"c.png", "d.jpg"}); }, 60s))
      << names.dump();
}

}  // namespace
