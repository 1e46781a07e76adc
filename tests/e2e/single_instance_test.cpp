// A second launch hands its arguments to the running window and ends; without a session
// bus the app still opens, with a warning.
#include <gtest/gtest.h>

#include <fstream>

#include "common/app_id.hpp"
#include "support/app.hpp"

namespace {

using namespace std::chrono_literals;
using desktop::App;

TEST(SingleInstance, SecondLaunchIsHandedToTheRunningWindow) {
  App app;
  // The listener has to be in place before the second launch, since the page collects only what
  // arrives after listen().
  app.collect("single-instance");
  const auto id = app.window();
  const auto before = app.desk().geometry(id);

  const auto dir = app.desk().dir();
  // It shares the first app's display and bus through env(). Its working directory is /tmp, so the
  // cwd in the log and the event can be matched to this launch.
  desktop::Process second({PIXMINT_BINARY, "--x"}, app.desk().env(), dir / "second.out", dir / "second.err", "/tmp");
  // A launch that hangs gives an empty optional after 20 s, which fails the comparison just as a
  // wrong exit code does.
  EXPECT_EQ(second.wait(20s), std::optional<int>(0));
  const std::string second_err = desktop::read_text(dir / "second.err");
  EXPECT_NE(second_err.find("Initialized with "), std::string::npos) << second_err;
  EXPECT_EQ(second_err.find("Warning"), std::string::npos) << second_err;

  const std::string line = "Single instance triggered with args: [\"" + std::string(PIXMINT_BINARY) +
                           "\", \"--x\"], cwd: /tmp\n";
  EXPECT_TRUE(desktop::eventually([&] { return app.log().find(line) != std::string::npos; })) << app.log();
  nlohmann::json events;
  // The assignment inside the condition keeps the last polled value, so the comparison below shows
  // what really arrived if the wait runs out.
  EXPECT_TRUE(desktop::eventually([&] { return (events = app.events("single-instance")).size() == 1; }));
  EXPECT_EQ(events, nlohmann::json::parse(R"([{"args":[")" + std::string(PIXMINT_BINARY) + R"(","--x"],"cwd":"/tmp"}])"));

  // Still one window, where it was, as big as it was.
  const auto windows = app.desk().windows_named("Pixmint");
  // Must be an ASSERT: front() on an empty list is undefined.
  ASSERT_EQ(windows.size(), 1u);
  const auto after = app.desk().geometry(windows.front());
  EXPECT_EQ(std::tie(after.x, after.y, after.width, after.height),
            std::tie(before.x, before.y, before.width, before.height));
}

TEST(SingleInstance, WithoutASessionBusTheWindowOpensWithAWarning) {
  desktop::Desktop desk(/*with_bus=*/false);
  const auto dir = desk.dir();
  desktop::Process app({PIXMINT_BINARY}, desk.env(), dir / "app.out", dir / "app.err");
  // The window must appear before the log is read once below, so the warning is expected to be
  // written by then.
  EXPECT_TRUE(desktop::eventually([&] { return desk.windows_named("Pixmint").size() == 1; }, 60s))
      << desktop::read_text(dir / "app.err") << desktop::read_text(dir / "xvfb.log");
  const std::string err = desktop::read_text(dir / "app.err");
  EXPECT_NE(err.find("Warning: no session bus, so a second launch will open a second window"), std::string::npos)
      << err;
  // Ended from outside, it still runs its teardown and exits normally.
  app.terminate();
  // terminate() has already waited and stored the status, so this returns at once. An app killed
  // by SIGTERM without its teardown would give 143 (128 + 15), not 0.
  EXPECT_EQ(app.wait(1s), std::optional<int>(0));
}

TEST(SingleInstance, ABusThatRefusesTheNameStillOpensTheWindowWithAWarning) {
  desktop::Desktop desk(/*with_bus=*/false);
  const auto dir = desk.dir();
  {
    // The inner block closes the stream, so the whole file is on disk before the daemon reads it.
    std::ofstream conf(dir / "refusing.conf");
    // In a bus policy the last matching rule wins, so the deny for the app's name has to follow
    // the allow for all names.
    conf << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:tmpdir="
         << dir.string()
         << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
            "<allow receive_sender=\"*\"/><allow own=\"*\"/><deny own=\""
         << app_id::kAppId << "\"/></policy></busconfig>\n";
  }
  desktop::Process bus({"dbus-daemon", "--config-file=" + (dir / "refusing.conf").string(), "--nofork",
                        "--print-address=1"},
                       desk.env(), dir / "bus.out", dir / "bus.err");
  std::string address;
  // The newline shows that the address is complete; without it, half an address could be taken
  // from the file.
  ASSERT_TRUE(desktop::eventually([&] {
    address = desktop::read_text(dir / "bus.out");
    return address.find('\n') != std::string::npos;
  }, 20s)) << desktop::read_text(dir / "bus.err");
  auto env = desk.env();
  // env is a copy, so desk.env() keeps its dead address and this app alone gets the refusing bus.
  env["DBUS_SESSION_BUS_ADDRESS"] = address.substr(0, address.find('\n'));

  desktop::Process app({PIXMINT_BINARY}, env, dir / "app.out", dir / "app.err");
  EXPECT_TRUE(desktop::eventually([&] { return desk.windows_named("Pixmint").size() == 1; }, 60s))
      << desktop::read_text(dir / "app.err") << desktop::read_text(dir / "xvfb.log");
  const std::string err = desktop::read_text(dir / "app.err");
  EXPECT_NE(err.find("Warning: no session bus, so a second launch will open a second window"), std::string::npos)
      << err;
  app.terminate();
  EXPECT_EQ(app.wait(1s), std::optional<int>(0));
}

}  // namespace
