// The window's libraries live in a module of their own: the command line never loads them,
// and a program whose module is missing or unusable says so and fails, never crashes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "support/fixtures.hpp"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status;  // the exit status, or -1 when a signal ended the program
  std::string out;
  std::string err;
};

Outcome run(const fixtures::ScratchDir& dir, const std::string& command) {
  const std::string d = dir.path().string();
  // No display and no session bus: the window can get as far as GTK's start, never further.
  const std::string cmd = "cd '" + d + "' && env -u DISPLAY -u WAYLAND_DISPLAY -u GDK_BACKEND XDG_DATA_HOME='" + d +
                          "/data' DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent " + command + " 2>'" + d + "/stderr'";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  std::array<char, 4096> buf;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  const int st = ::pclose(p);
  const auto err = fixtures::read_file(dir.path() / "stderr");
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out, std::string(err.begin(), err.end())};
}

const fs::path kModule = fs::path(PIXMINT_BINARY).parent_path() / "pixmint-shell-gtk.so";

TEST(WindowModule, TheProgramStartsWithoutTheWindowsLibraries) {
  fixtures::ScratchDir dir;
  const Outcome listed = run(dir, "LD_TRACE_LOADED_OBJECTS=1 '" PIXMINT_BINARY "'");
  ASSERT_EQ(listed.status, 0) << listed.err;
  ASSERT_NE(listed.out.find("libc.so"), std::string::npos) << listed.out;
  for (const char* lib : {"libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk", "libsoup"}) {
    EXPECT_EQ(listed.out.find(lib), std::string::npos) << lib;
  }
}

TEST(WindowModule, TheBuildTreesModuleLoads) {
  // Bound at once when it is opened, so every symbol it needs from the program is there
  // when the window gets as far as asking GTK for a display.
  ASSERT_TRUE(fs::exists(kModule));
  fixtures::ScratchDir dir;
  const Outcome window = run(dir, "'" PIXMINT_BINARY "'");
  EXPECT_NE(window.status, 0);
  EXPECT_NE(window.status, -1);
  EXPECT_EQ(window.err.find("Failed to load the window"), std::string::npos) << window.err;
  EXPECT_NE(window.err.find("cannot open display"), std::string::npos) << window.err;
}

TEST(WindowModule, WithoutAUsableModuleTheWindowFailsWithALine) {
  std::string some_library;  // a real shared library that is no window module
  {
    fixtures::ScratchDir dir;
    const std::string out = run(dir, "LD_TRACE_LOADED_OBJECTS=1 '" PIXMINT_BINARY "'").out;
    const auto at = out.find("=> /", out.find("libz.so"));
    ASSERT_NE(at, std::string::npos) << out;
    some_library = out.substr(at + 3, out.find(' ', at + 3) - at - 3);
  }
  fixtures::ScratchDir files;
  const std::string text = "no library\n";
  const fs::path not_a_library = files.write("notes.txt", fixtures::Bytes(text.begin(), text.end()));
  struct Case {
    const char* what;
    std::optional<fs::path> module;  // copied beside the program under the module's name
    std::string error;               // what standard error starts with, after the program's folder
  };
  const Case cases[] = {
      {"no module", std::nullopt, "Failed to load the window: no pixmint-shell-gtk.so beside the program or in "},
      {"not a library", not_a_library, "Failed to load the window: {dir}/pixmint-shell-gtk.so: "},
      {"a library without the entry", fs::path(some_library),
       "Failed to load the window: {dir}/pixmint-shell-gtk.so: undefined symbol: pixmint_shell_version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::ScratchDir dir;
    fs::copy_file(PIXMINT_BINARY, dir.path() / "pixmint");
    if (c.module) fs::copy_file(*c.module, dir.path() / "pixmint-shell-gtk.so");
    std::string expected = c.error;
    if (auto at = expected.find("{dir}"); at != std::string::npos) expected.replace(at, 5, dir.path().string());

    const Outcome window = run(dir, "./pixmint");
    EXPECT_EQ(window.status, 1);
    EXPECT_EQ(window.out, "");
    EXPECT_EQ(window.err.rfind(expected, 0), 0u) << window.err;
    EXPECT_EQ(window.err.find('\n'), window.err.size() - 1) << window.err;

    // The command line has no use for the module.
    const Outcome version = run(dir, "./pixmint --version");
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out.rfind("pixmint ", 0), 0u);
  }
}

}  // namespace
