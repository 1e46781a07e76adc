// The running instance's answer to a second launch.
#include <gtest/gtest.h>

#include "app/second_launch.hpp"

namespace {

// Checks how a second launch is reported: the text line built from its arguments and working
// folder, the copy of that line on standard error, and the JSON event handed to the sink. The
// recording sink keeps events in order until its flag is set; from then on emit fails and stores
// nothing, so one test can take the success path and then the failure path.
class RecordingSink : public shell::EventSink {
 public:
  Status emit(std::string_view event, std::string payload) override {
    if (closed) return fail("the window is closed");
    sent.emplace_back(event, std::move(payload));
    return {};
  }
  bool closed = false;
  std::vector<std::pair<std::string, std::string>> sent;
};

TEST(SecondLaunch, WritesTheLineAndEmitsTheEvent) {
  const shell::Payload payload{{"/usr/bin/pixmint", "--x", "a \"q\"\\b\n"}, "/tmp/my dir"};
  EXPECT_EQ(app::second_launch_line(payload),
            "Single instance triggered with args: [\"/usr/bin/pixmint\", \"--x\", \"a \\\"q\\\"\\\\b\\n\"], "
            "cwd: /tmp/my dir");

  RecordingSink sink;
  testing::internal::CaptureStderr();
  app::on_second_launch(payload, sink);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), app::second_launch_line(payload) + "\n");
  ASSERT_EQ(sink.sent.size(), 1u);
  EXPECT_EQ(sink.sent[0].first, "single-instance");
  EXPECT_EQ(sink.sent[0].second, R"({"args":["/usr/bin/pixmint","--x","a \"q\"\\b\n"],"cwd":"/tmp/my dir"})");

  // A refusing sink does not silence the launch line: it still comes first, and the warning after
  // it carries the sink's own error text.
  sink.closed = true;
  testing::internal::CaptureStderr();
  app::on_second_launch({{"/usr/bin/pixmint"}, "/"}, sink);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Single instance triggered with args: [\"/usr/bin/pixmint\"], cwd: /\n"
            "Warning: Failed to emit single-instance event: the window is closed\n");
}

}  // namespace
