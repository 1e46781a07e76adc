// The bridge contract: names, argument decoding in order, one reply per request, result JSON.
#include "commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "commands/commands.hpp"
#include "support/fixtures.hpp"

using namespace commands;

namespace {

// Sends requests to the dispatcher inside the test process and checks the replies, then checks the
// result JSON and the parameter log line as plain strings. Harness owns the runtime and the state,
// and call() turns the callback style into a blocking one: the callback fulfils a promise and
// call() waits for it. ctx points at rt and copies state, so it must stay declared after both.
// Tests that need several requests in flight, or a callback of their own, call dispatch directly
// with h.ctx.
struct Harness {
  runtime::AsyncRuntime rt{2, {UINT64_MAX, 8}};
  std::shared_ptr<state::AppState> state = std::make_shared<state::AppState>();
  Context ctx{state, nullptr, &rt};

  Reply call(std::string_view name, std::string body) {
    std::promise<Reply> p;
    auto f = p.get_future();
    const bool known = dispatch(ctx, name, std::move(body), [&p](Reply r) { p.set_value(std::move(r)); });
    // An unknown name never reaches the callback, so waiting on the future here would block
    // forever.
    if (!known) return error_reply(unknown_command_error(name));
    return f.get();
  }
};

}  // namespace

TEST(Dispatcher, NamesAreExactAndCaseSensitive) {
  Harness h;
  for (const char* name : {"compress_image", "read_file", "prepare_drag_file", "set_window_background_color",
                           "get_total_compressions", "get_total_memory_saved", "get_average_compression_percent",
                           "get_file_type_stats"}) {
    EXPECT_TRUE(is_command(name)) << name;
  }
  for (const char* name : {"Compress_Image", "compress-image", "compress_image ", "", "plugin:drag|start_drag"}) {
    EXPECT_FALSE(is_command(name)) << name;
    // For an unknown name, dispatch must return false and also leave the callback uncalled.
    EXPECT_FALSE(dispatch(h.ctx, name, "{}", [](Reply) { FAIL() << "no reply expected"; }));
  }
}

TEST(Dispatcher, ArgumentErrorsNameCommandAndKey) {
  Harness h;
  fixtures::ScratchDir dir;
  const std::string png = dir.write("a.png", fixtures::png(4, 4, 2, 8));
  // A null path counts as missing, not as a wrong type. In [1,256] the second number does not fit
  // a byte, and the error gives its position counted from zero, hence "element 1".
  struct Case {
    const char* name;
    std::string body;
    std::string want;  // substring of the error text
  } cases[] = {
      {"compress_image", R"({"fileId":"1"})", "`path` for command `compress_image`: missing required key"},
      {"compress_image", R"({"path":null,"fileId":"1"})", "`path` for command `compress_image`: missing required key"},
      {"compress_image", R"({"path":5,"fileId":"1"})", "`path` for command `compress_image`: expected a string, got a number"},
      {"compress_image", R"({"path":"x"})", "`fileId` for command `compress_image`: missing required key"},
      {"compress_image", R"({"path":"x","fileId":"1","compressionLevel":256})", "`compressionLevel`"},
      {"compress_image", R"({"path":"x","fileId":"1","compressionLevel":-1})", "`compressionLevel`"},
      {"compress_image", R"({"path":"x","fileId":"1","compressionLevel":80.5})", "got 80.5"},
      {"compress_image", R"({"path":"x","fileId":"1","compressionLevel":"80"})", "got a string"},
      {"compress_image", R"({"path":"x","fileId":"1","outputFormat":7})", "`outputFormat`"},
      // The first failing input decides.
      {"compress_image", R"({"compressionLevel":999})", "`path`"},
      {"compress_image", "\x89PNG raw bytes", "request body must be a JSON object"},
      {"compress_image", "[1,2,3]", "request body must be a JSON object"},
      {"read_file", R"({"path":["a"]})", "`path` for command `read_file`: expected a string, got an array"},
      {"prepare_drag_file", R"({"data":[1,256],"filename":"a.png"})", "`data` for command `prepare_drag_file`: element 1"},
      {"prepare_drag_file", R"({"data":"abc","filename":"a.png"})", "`data`"},
      {"prepare_drag_file", R"({"data":[1,2]})", "`filename`"},
      {"set_window_background_color", R"({})", "`color` for command `set_window_background_color`"},
  };
  for (const auto& c : cases) {
    const Reply r = h.call(c.name, c.body);
    EXPECT_FALSE(r.ok) << c.body;
    EXPECT_NE(r.json.find(c.want), std::string::npos) << c.body << "\n  got: " << r.json;
    EXPECT_EQ(r.json.front(), '"') << "errors travel as JSON strings";
  }
}

TEST(Dispatcher, CommandsWithoutArgumentsIgnoreTheBody) {
  Harness h;
  fixtures::ScratchDir data;
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  // The data home has to be set before this call, so that the database is created in the scratch
  // directory.
  h.state->database = database::Database::create().value();
  const Reply r = h.call("get_total_compressions", "not json at all");
  EXPECT_TRUE(r.ok) << r.json;
}

TEST(Dispatcher, UnregisteredStateIsAnError) {
  Harness h;
  h.ctx.state = nullptr;
  const Reply r = h.call("compress_image", R"({"path":"x","fileId":"1"})");
  EXPECT_FALSE(r.ok);
  // The file "x" is not there either, so finding "state" in the text shows that the missing state
  // is what gets reported.
  EXPECT_NE(r.json.find("state"), std::string::npos);
}

TEST(Dispatcher, AnythingThrownInACommandStillGetsAnErrorReply) {
  Harness h;
  h.ctx.state = nullptr;
  std::promise<Reply> p;
  int calls = 0;
  dispatch(h.ctx, "get_total_compressions", "{}", [&](Reply r) {
    // The first reply is met with a thrown int, which only a catch-all handler can stop. The
    // dispatcher must then call back a second time, and that reply fulfils the promise; without it
    // the get() below would never return.
    if (++calls == 1) throw 42;  // not a std::exception
    p.set_value(std::move(r));
  });
  const Reply r = p.get_future().get();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, "\"command failed: unknown error\"");
}

TEST(Dispatcher, WaitingCompressionsAreCancelledByFileId) {
  // One job at a time, and a held job in front, so every compression waits for admission.
  Harness h;
  auto& rt = h.rt;
  rt.set_limits({UINT64_MAX, 1});
  std::promise<void> release;
  // This job takes the only slot and keeps it until release is set, so none of the six
  // compressions can start before the cancellation.
  rt.spawn_blocking<int>([gate = release.get_future().share()] { gate.wait(); return 0; }, [](Result<int>) {});
  fixtures::ScratchDir dir;
  const std::string png = dir.write("cancel.png", fixtures::png(64, 64, 6, 8));
  // Sized once and not resized afterwards, because the callbacks hold a reference to it while they
  // run.
  std::vector<std::promise<Reply>> promises(6);
  for (int i = 0; i < 6; ++i) {
    // Odd numbers get the id "gone" and even ones "kept", three of each.
    const std::string body = R"({"path":")" + png + R"(","fileId":")" + (i % 2 ? "gone" : "kept") + R"("})";
    dispatch(h.ctx, "compress_image", body, [&promises, i](Reply r) { promises[i].set_value(std::move(r)); });
  }
  while (rt.load().waiting < 6) std::this_thread::yield();
  // The loop above has seen all six waiting, so the count is exact: three match "gone", and
  // "nobody" matches none. Cancelling after the release could find some of them already running.
  EXPECT_EQ(cancel_compressions(rt, {"gone", "nobody"}), 3u);
  release.set_value();
  for (int i = 0; i < 6; ++i) {
    const Reply r = promises[i].get_future().get();
    if (i % 2) {
      EXPECT_EQ(r.json, "\"Compression cancelled\"");
    } else {
      EXPECT_TRUE(r.ok) << r.json;
    }
  }
}

TEST(Dispatcher, PipelineErrorsPassUnchanged) {
  Harness h;
  const Reply r = h.call("compress_image", R"({"path":"/no/such.png","fileId":"1"})");
  EXPECT_FALSE(r.ok);
  // The pipeline's message arrives only quoted as a JSON string, with no command name or prefix
  // added.
  EXPECT_EQ(r.json, "\"File not found: /no/such.png\"");
}

TEST(Dispatcher, ManyRequestsEachGetOneReply) {
  Harness h;
  constexpr int kRequests = 40;
  std::mutex m;
  std::vector<int> replies(kRequests, 0);
  std::promise<void> all;
  int done = 0;
  for (int i = 0; i < kRequests; ++i) {
    const std::string body = R"({"path":"/missing/)" + std::to_string(i) + R"(","fileId":"f"})";
    dispatch(h.ctx, "compress_image", body, [&, i](Reply r) {
      // Callbacks may run on different worker threads, and this lock guards both replies and done.
      std::lock_guard lock(m);
      // The closing quote is part of the search, so request 1 cannot be satisfied by the reply for
      // /missing/10.
      EXPECT_NE(r.json.find("/missing/" + std::to_string(i) + "\""), std::string::npos);
      // Only the first reply to a request raises done, so the promise is set once even if a
      // request is answered twice. A second reply raises that request's count to 2, which the
      // final check rejects.
      if (++replies[i] == 1 && ++done == kRequests) all.set_value();
    });
  }
  all.get_future().wait();
  // The last callback sets the promise while holding the lock, so taking it here waits until that
  // callback has finished.
  std::lock_guard lock(m);
  for (int n : replies) EXPECT_EQ(n, 1);
}

TEST(CompressionResultJson, KeyOrderAndNumberForms) {
  CompressionResult r;
  r.original_size = 400;
  r.compressed_size = 351;
  r.savings_bytes = 49;
  // 49 of 400 bytes is exactly 12.25%. The JSON keeps both decimals, while the message is passed
  // on as given, with its 12.2.
  r.savings_percent = 12.25;
  r.message = "Compressed successfully! Saved 49 bytes (12.2%)";
  r.compressed_bytes = {255, 216, 255};
  r.output_format = "jpg";
  EXPECT_EQ(to_json(r),
            R"x({"success":true,"original_size":400,"compressed_size":351,"savings_bytes":49,"savings_percent":12.25,)x"
            R"x("message":"Compressed successfully! Saved 49 bytes (12.2%)","compressed_bytes":[255,216,255],"output_format":"jpg"})x");
  r.savings_percent = 0.0;
  // An output larger than its source has negative savings, so the number must stay signed.
  r.savings_bytes = -3;
  EXPECT_NE(to_json(r).find(R"("savings_bytes":-3,"savings_percent":0.0,)"), std::string::npos);
  // JSON has no way to write NaN, so null takes its place and the reply stays parseable.
  r.savings_percent = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(to_json(r).find(R"("savings_percent":null,)"), std::string::npos);
  r.savings_percent = 50.0;
  EXPECT_NE(to_json(r).find(R"("savings_percent":50.0,)"), std::string::npos);
}

TEST(CompressImage, ParameterLine) {
  // Quotes and backslashes inside the strings are escaped, and an absent option prints as None.
  EXPECT_EQ(compress_params_line("/tmp/a \"b\".png", "id\\1", std::nullopt, std::nullopt),
            R"x([compress_image] Received params - path: "/tmp/a \"b\".png", file_id: "id\\1", compression_level: None, output_format: None)x");
  // Level 0 is a given value and must print as Some(0), so presence is what counts, not whether
  // the number is zero.
  EXPECT_EQ(compress_params_line("p", "f", 0, std::string("webp")),
            R"x([compress_image] Received params - path: "p", file_id: "f", compression_level: Some(0), output_format: Some("webp"))x");
}
