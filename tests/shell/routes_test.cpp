// The bridge's routes and their refusals, read without a web engine.
#include <gtest/gtest.h>

#include "shell/routes.hpp"

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace shell::routes;

// The refusal's text; empty when the request was taken.
template <typename T>
std::string refusal(const Result<T>& r) {
  // Success and an error with empty text would look alike here, so the tests compare against
  // complete refusal texts.
  return r ? std::string() : r.error();
}

TEST(Routes, QueriesDecodeAsFormsDo) {
  struct Case {
    const char* query;
    const char* key;
    std::string value;
  };
  // The rows fix the order of work: pairs are split before escapes are decoded, so a%26b%3Dc stays
  // one value, a&b=c. A plus becomes a space before decoding too, so a%2Bb keeps its plus.
  const Case cases[] = {
      {"folder=My+Pictures", "folder", "My Pictures"},
      {"folder=My%20Pictures", "folder", "My Pictures"},
      {"name=a%2Bb.png", "name", "a+b.png"},
      {"name=100%25.png", "name", "100%.png"},
      {"name=a%26b%3Dc", "name", "a&b=c"},
      {"name=%23one", "name", "#one"},
      {"name=caf%C3%A9+%E5%86%99%E7%9C%9F", "name", "café 写真"},
      {"folder=%2Ftmp%2Fline%0Abreak", "folder", "/tmp/line\nbreak"},
      {"a=1&&name=x&name=y", "name", "y"},  // empty pairs skipped, the last of a key wins
      {"flag&name=z", "flag", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto q = parse_query(c.query);
    // Stops the test on a refusal, because the lines below dereference the result.
    ASSERT_TRUE(q) << q.error();
    ASSERT_TRUE(q->contains(c.key));
    EXPECT_EQ(q->at(c.key), c.value);
  }
  // Covers an escape with no digits, with one digit, with digits that are not hexadecimal, and one
  // inside a key rather than a value.
  for (const char* bad : {"name=%", "name=%4", "name=%zz", "na%g1me=x"}) {
    EXPECT_EQ(refusal(parse_query(bad)), "invalid query: a bad %-escape") << bad;
  }
}

TEST(Routes, RequestsFindTheirCommandOrOperationOrAreRefused) {
  struct Case {
    const char* method;
    const char* path;
    const char* query;
    const char* command;
    std::optional<std::string> args;  // from the query; none: the body holds them
    bool binary;
  };
  // The args are compared as exact text, so key order counts. The query's short names turn into
  // the command's own: result becomes resultId and mtime becomes mtimeSource, which is left out
  // when the query has none. The edge is written as a number, while ids stay strings.
  const Case commands[] = {
      {"POST", "/invoke/compress_image", "", "compress_image", std::nullopt, false},
      {"POST", "/invoke/Compress_Image", "", "Compress_Image", std::nullopt, false},  // the table judges names
      {"POST", "/shell/cancel", "", "cancel_compressions", std::nullopt, false},
      {"POST", "/shell/save_file", "folder=%2Fhome%2Fann&name=a+%22b%22.png&result=r1&mtime=s2", "save_result",
       R"({"folder":"/home/ann","name":"a \"b\".png","resultId":"r1","mtimeSource":"s2"})", false},
      {"POST", "/shell/save_file", "folder=%2Fout&name=a.png&result=r1", "save_result",
       R"({"folder":"/out","name":"a.png","resultId":"r1"})", false},
      {"GET", "/shell/card_picture", "edge=64&source=s+1", "card_picture", R"({"edge":64,"sourceId":"s 1"})", true},
      {"GET", "/shell/card_picture", "edge=2048&result=r2", "card_picture", R"({"edge":2048,"resultId":"r2"})", true},
      {"GET", "/file", "result=r7", "full_picture", R"({"resultId":"r7"})", true},
      {"GET", "/file", "source=%2Fetc%2Fpasswd", "full_picture", R"({"sourceId":"/etc/passwd"})", true},
  };
  for (const auto& c : commands) {
    SCOPED_TRACE(std::string(c.path) + "?" + c.query);
    auto r = route(c.method, c.path, c.query);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->kind, Kind::Invoke);
    EXPECT_EQ(r->command, c.command);
    // An unset optional differs from an empty string: unset means that the arguments are to be
    // read from the request body.
    EXPECT_EQ(r->args, c.args);
    EXPECT_EQ(r->binary, c.binary);
  }
  // These operations have kinds of their own instead of being turned into a named command.
  EXPECT_EQ(route("POST", "/shell/choose_folder")->kind, Kind::ChooseFolder);
  EXPECT_EQ(route("POST", "/shell/start_drag")->kind, Kind::StartDrag);
  EXPECT_EQ(route("POST", "/shell/automation_drop")->kind, Kind::AutomationDrop);
  EXPECT_EQ(route("GET", "/index.html")->kind, Kind::Asset);
  EXPECT_EQ(refusal(route("POST", "/shell/nope")), "no such operation: /shell/nope");
  // The method is part of the match. A path known for GET gets the same refusal under POST as an
  // unknown path.
  EXPECT_EQ(refusal(route("POST", "/file")), "no such operation: /file");
  // Pictures are asked for by id; no request carries an image's bytes.
  EXPECT_EQ(refusal(route("POST", "/shell/card_picture")), "no such operation: /shell/card_picture");
  EXPECT_EQ(refusal(route("POST", "/shell/upload")), "no such operation: /shell/upload");
  // The query's own decoding error comes through unchanged, ahead of the message about missing
  // parameters.
  EXPECT_EQ(refusal(route("GET", "/file", "source=%zz")), "invalid query: a bad %-escape");
  EXPECT_EQ(refusal(route("GET", "/file", "")), "invalid file request: expected ?source=id or ?result=id");
  EXPECT_EQ(refusal(route("POST", "/shell/save_file", "folder=%2Fout")),
            "invalid save request: expected ?folder=path&name=text&result=id[&mtime=id]");
}

TEST(Routes, RepliesAreFramedForTheirRequest) {
  // The two routes stand for the two ways of answering. The first leaves args unset and takes no
  // binary, while the second has its args already and does.
  const Route post{Kind::Invoke, "save_result", {}, false};
  const Route get{Kind::Invoke, "card_picture", "{}", true};
  auto r = frame(post, commands::ok_json(R"({"path":"/out/a.png","bytes":3})"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.mime, "application/json");
  EXPECT_EQ(r.body, R"({"path":"/out/a.png","bytes":3})");
  // A command's refusal is its error text as a JSON string; a picture that cannot be had is not found.
  r = frame(post, commands::error_reply("Failed to save a.png: Unknown result: r9"));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, R"("Failed to save a.png: Unknown result: r9")");
  // The reply is built the same way as the one above, so the change from 500 to 404 comes from the
  // route it is framed for.
  r = frame(get, commands::error_reply("Unknown file: s9"));
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, R"("Unknown file: s9")");

  // The last field tells the reply makers that the caller accepts raw bytes.
  const commands::Context binary{nullptr, nullptr, nullptr, true};
  // Raw bytes travel in their own field and leave the text body empty, so a sender can tell the
  // two apart.
  r = frame(get, commands::bytes_reply(binary, {82, 73, 70, 70}, "image/webp"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.mime, "image/webp");
  EXPECT_EQ(r.bytes, (std::vector<std::uint8_t>{82, 73, 70, 70}));
  EXPECT_TRUE(r.body.empty());
  // This reply carries the file's path rather than its contents.
  r = frame(get, commands::file_reply(binary, "/tmp/result-1", "image/png"));
  EXPECT_EQ(r.file, "/tmp/result-1");
  EXPECT_EQ(r.mime, "image/png");
  // Where the caller takes no binary (pixmint invoke, the bridge's POST), bytes are a JSON array.
  const commands::Context json{};
  // The image type given here gives way to application/json, since the body is now a list. The 255
  // shows that bytes are written as unsigned numbers.
  r = frame(post, commands::bytes_reply(json, {1, 2, 255}, "image/webp"));
  EXPECT_EQ(r.mime, "application/json");
  EXPECT_EQ(r.body, "[1,2,255]");
  EXPECT_EQ(refusal(route("POST", "/index.html")), "no such operation: /index.html");
}

TEST(Routes, ParametersAreCheckedBeforeAnyWork) {
  // Dereferences without a check, so each text passed in must be a well-formed query. Bad escapes
  // are tested separately above.
  const auto q = [](const char* text) { return *parse_query(text); };
  const std::string card = "invalid card picture request: expected ?edge=1..2048&source=id|&result=id";
  // The edge must lie in 1..2048, both ends included, and be digits throughout, so 12px is refused
  // instead of being read as 12. In edge=+5 the plus decodes to a space, so the value under test
  // is " 5". Exactly one of source and result must be given: both together fail, and so does
  // neither.
  for (const char* bad : {"", "edge=0&source=s1", "edge=2049&source=s1", "edge=-1&source=s1", "edge=12px&source=s1",
                          "edge=+5&source=s1", "edge=256&source=s1&result=r1", "edge=256"}) {
    EXPECT_EQ(refusal(card_picture(q(bad))), card) << bad;
  }
  EXPECT_EQ(card_picture(q("edge=256&source=s+1"))->of.source, "s 1");
  // The upper bound itself is accepted, next to the refused 2049 above.
  EXPECT_EQ(card_picture(q("edge=2048&result=r1"))->edge, 2048u);

  const std::string file_error = "invalid file request: expected ?source=id or ?result=id";
  // An id that is present but empty counts as missing, and an unrelated key does not stand in for
  // one.
  for (const char* bad : {"", "source=", "source=s1&result=r1", "other=1"}) {
    EXPECT_EQ(refusal(file(q(bad))), file_error) << bad;
  }
  EXPECT_EQ(file(q("result=r7"))->result, "r7");

  const std::string save = "invalid save request: expected ?folder=path&name=text&result=id[&mtime=id]";
  // Folder, name and result are all required, and an empty folder is as bad as none. Only mtime
  // may be absent.
  for (const char* bad : {"", "folder=%2Ftmp", "name=a.png", "folder=&name=a.png&result=r1", "folder=%2Ftmp&name=a.png"}) {
    EXPECT_EQ(refusal(save_file(q(bad))), save) << bad;
  }
  // The parsed fields hold decoded text: the plus signs become spaces and %23 becomes a number
  // sign.
  const auto ok = save_file(q("folder=%2Fhome%2Fann%2FMy+Pictures&name=a+%231.png&result=r1&mtime=s2"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->folder, "/home/ann/My Pictures");
  EXPECT_EQ(ok->name, "a #1.png");
  EXPECT_EQ(ok->result, "r1");
  EXPECT_EQ(ok->mtime_source, "s2");
}

}  // namespace
