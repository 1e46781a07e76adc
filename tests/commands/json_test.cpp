#include "commands/json.hpp"

#include <gtest/gtest.h>

#include <random>

using namespace commands;

TEST(BridgeJson, ByteArraysRoundTrip) {
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  std::string text;
  json::append_byte_array(text, all);
  EXPECT_TRUE(text.starts_with("[0,1,2,"));
  EXPECT_TRUE(text.ends_with(",254,255]"));
  EXPECT_EQ(json::decode_byte_array(text).value(), all);

  std::string small;
  json::append_byte_array(small, std::vector<std::uint8_t>{255, 216, 255});
  EXPECT_EQ(small, "[255,216,255]");
  std::string none;
  json::append_byte_array(none, {});
  EXPECT_EQ(none, "[]");
  for (const char* spaced : {" [ 1 , 2 ,\n3 ] ", "[1, 2, 3]", "[1,2,\t3]", "[ 1,2,3]"}) {
    EXPECT_EQ(json::decode_byte_array(spaced).value(), (std::vector<std::uint8_t>{1, 2, 3})) << spaced;
  }
}

TEST(BridgeJson, ByteArrayRefusals) {
  const char* bad[] = {"[256]", "[-1]", "[1.5]", "[1e2]", "[01]", "[\"1\"]", "[null]", "[1,]", "[1", "1", "[1 2]", "[1000]", "[1, -2, 3]", "[12,1.5,3]", "[0,00,1]", "[255,256,1]"};
  for (const char* t : bad) EXPECT_FALSE(json::decode_byte_array(t)) << t;
}

TEST(BridgeJson, ParseObjectKeepsRawValues) {
  auto obj = json::parse_object(R"( {"path":"a\"b\u00e9\ud83d\ude00","n":7,"x":{"deep":[1,{"y":null}]},"n":8} )");
  ASSERT_TRUE(obj) << obj.error();
  EXPECT_EQ(json::decode_string(*obj->find("path")).value(), "a\"bé😀");
  EXPECT_EQ(*obj->find("n"), "8");  // the last duplicate wins
  EXPECT_EQ(json::kind_of(*obj->find("x")), json::Kind::Object);
  EXPECT_FALSE(obj->find("missing"));
}

TEST(BridgeJson, MalformedDocuments) {
  const char* bad[] = {"", "[1,2]", "\"text\"", "{", "{\"a\":}", "{\"a\":1,}", "{\"a\" 1}", "{\"a\":tru}",
                       "{\"a\":\"\x01\"}", "{\"a\":1} x", "{\"a\":\"\\x\"}", "{'a':1}", "\x89PNG\r\n"};
  for (const char* t : bad) EXPECT_FALSE(json::parse_object(t)) << t;
  std::string deep(1000, '[');
  EXPECT_FALSE(json::parse_object("{\"a\":" + deep + "}"));
}

TEST(BridgeJson, UnsignedRange) {
  EXPECT_EQ(json::decode_unsigned("0", 255).value(), 0u);
  EXPECT_EQ(json::decode_unsigned("255", 255).value(), 255u);
  for (const char* t : {"256", "-1", "80.5", "1e2", "99999999999999999999999"}) {
    EXPECT_FALSE(json::decode_unsigned(t, 255)) << t;
  }
}

TEST(BridgeJson, StringsAreEscaped) {
  EXPECT_EQ(json::string_value("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
  EXPECT_EQ(json::string_value("Saved 49 bytes (12.2%)"), "\"Saved 49 bytes (12.2%)\"");
}
