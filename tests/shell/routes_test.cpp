// The bridge's routes and their refusals, read without a web engine.
#include <gtest/gtest.h>

#include "shell/routes.hpp"

namespace {

using namespace shell::routes;

// The refusal's text; empty when the request was taken.
template <typename T>
std::string refusal(const Result<T>& r) {
  return r ? std::string() : r.error();
}

TEST(Routes, QueriesDecodeAsFormsDo) {
  struct Case {
    const char* query;
    const char* key;
    std::string value;
  };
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
    ASSERT_TRUE(q) << q.error();
    ASSERT_TRUE(q->contains(c.key));
    EXPECT_EQ(q->at(c.key), c.value);
  }
  for (const char* bad : {"name=%", "name=%4", "name=%zz", "na%g1me=x"}) {
    EXPECT_EQ(refusal(parse_query(bad)), "invalid query: a bad %-escape") << bad;
  }
}

TEST(Routes, RequestsFindTheirOperationOrAreRefused) {
  EXPECT_EQ(route("POST", "/invoke/compress_image")->kind, Kind::Invoke);
  EXPECT_EQ(route("POST", "/invoke/compress_image")->command, "compress_image");
  EXPECT_EQ(route("POST", "/shell/save_file")->kind, Kind::SaveFile);
  EXPECT_EQ(route("GET", "/shell/card_picture")->kind, Kind::CardPicture);
  EXPECT_EQ(route("GET", "/file")->kind, Kind::File);
  EXPECT_EQ(route("GET", "/index.html")->kind, Kind::Asset);
  EXPECT_EQ(refusal(route("POST", "/shell/nope")), "no such operation: /shell/nope");
  EXPECT_EQ(refusal(route("POST", "/file")), "no such operation: /file");
  // Pictures are asked for by id; no request carries an image's bytes.
  EXPECT_EQ(refusal(route("POST", "/shell/card_picture")), "no such operation: /shell/card_picture");
  EXPECT_EQ(refusal(route("POST", "/shell/upload")), "no such operation: /shell/upload");
  EXPECT_EQ(refusal(route("POST", "/index.html")), "no such operation: /index.html");
}

TEST(Routes, ParametersAreCheckedBeforeAnyWork) {
  const auto q = [](const char* text) { return *parse_query(text); };
  const std::string card = "invalid card picture request: expected ?edge=1..2048&source=id|&result=id";
  for (const char* bad : {"", "edge=0&source=s1", "edge=2049&source=s1", "edge=-1&source=s1", "edge=12px&source=s1",
                          "edge=+5&source=s1", "edge=256&source=s1&result=r1", "edge=256"}) {
    EXPECT_EQ(refusal(card_picture(q(bad))), card) << bad;
  }
  EXPECT_EQ(card_picture(q("edge=256&source=s+1"))->of.source, "s 1");
  EXPECT_EQ(card_picture(q("edge=2048&result=r1"))->edge, 2048u);

  const std::string file_error = "invalid file request: expected ?source=id or ?result=id";
  for (const char* bad : {"", "source=", "source=s1&result=r1", "other=1"}) {
    EXPECT_EQ(refusal(file(q(bad))), file_error) << bad;
  }
  EXPECT_EQ(file(q("result=r7"))->result, "r7");

  const std::string save = "invalid save request: expected ?folder=path&name=text&result=id[&mtime=id]";
  for (const char* bad : {"", "folder=%2Ftmp", "name=a.png", "folder=&name=a.png&result=r1", "folder=%2Ftmp&name=a.png"}) {
    EXPECT_EQ(refusal(save_file(q(bad))), save) << bad;
  }
  const auto ok = save_file(q("folder=%2Fhome%2Fann%2FMy+Pictures&name=a+%231.png&result=r1&mtime=s2"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->folder, "/home/ann/My Pictures");
  EXPECT_EQ(ok->name, "a #1.png");
  EXPECT_EQ(ok->result, "r1");
  EXPECT_EQ(ok->mtime_source, "s2");
}

}  // namespace
