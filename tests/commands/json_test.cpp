/*
 * Checks how JSON text becomes bytes, strings and bounded integers, and how bytes and strings
 * become JSON text again. A request goes through parse_object, which keeps each member's raw text;
 * the decode functions then turn that text into values, and a member that is a byte array also
 * carries its bytes already decoded. The append functions build text that is fed back to the
 * reader, so both directions are held to the same form. The tests share no state and can run in
 * any order.
 */
#include "commands/json.hpp"

#include <gtest/gtest.h>

#include <random>

using namespace commands;

TEST(BridgeJson, ByteArraysRoundTrip) {
  // Each byte value occurs once, so numbers of one, two and three digits are all written and read
  // back.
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
  // Past the reader's first buffer, in a request and alone.
  std::vector<std::uint8_t> large(200'000);
  // The fixed seed gives the same bytes on every run, so a failure can be repeated. At two to four
  // characters a byte with its comma, the text is several hundred thousand characters long.
  std::mt19937 rng(7);
  for (auto& b : large) b = static_cast<std::uint8_t>(rng());
  std::string request = R"({"data":)";
  json::append_byte_array(request, large);
  request += R"(,"filename":"a.png"})";
  auto obj = json::parse_object(request);
  ASSERT_TRUE(obj) << obj.error();
  // The same array is checked on both routes: the bytes decoded while the object was parsed, and
  // the member's raw text decoded afterwards.
  EXPECT_EQ(*obj->find_member("data")->bytes, large);
  EXPECT_EQ(json::decode_byte_array(*obj->find("data")).value(), large);
  for (const char* spaced : {" [ 1 , 2 ,\n3 ] ", "[1, 2, 3]", "[1,2,\t3]", "[ 1,2,3]"}) {
    EXPECT_EQ(json::decode_byte_array(spaced).value(), (std::vector<std::uint8_t>{1, 2, 3})) << spaced;
  }
}

TEST(BridgeJson, ByteArrayRefusals) {
  // A number must be plain digits from 0 to 255. So 1e2 is refused although it equals 100, and 01
  // because JSON allows no leading zero. Some faults sit after valid elements, so a good start
  // must not be enough.
  const char* bad[] = {"[256]", "[-1]", "[1.5]", "[1e2]", "[01]", "[\"1\"]", "[null]", "[1,]", "[1", "1", "[1 2]", "[1000]", "[1, -2, 3]", "[12,1.5,3]", "[0,00,1]", "[255,256,1]"};
  for (const char* t : bad) EXPECT_FALSE(json::decode_byte_array(t)) << t;
}

TEST(BridgeJson, ParseObjectKeepsRawValues) {
  auto obj = json::parse_object(R"( {"path":"a\"b\u00e9\ud83d\ude00","n":7,"x":{"deep":[1,{"y":null}]},"n":8,"level" : 80.50 } )");
  ASSERT_TRUE(obj) << obj.error();
  EXPECT_EQ(json::decode_string(*obj->find("path")).value(), "a\"bé😀");
  EXPECT_EQ(*obj->find("n"), "8");  // the last duplicate wins
  EXPECT_EQ(*obj->find("level"), "80.50");  // as written, for error texts
  EXPECT_EQ(json::kind_of(*obj->find("x")), json::Kind::Object);
  EXPECT_FALSE(obj->find("missing"));
}

TEST(BridgeJson, ByteArrayMembersAreDecodedWhileReading) {
  // The key is spelled with an escape, so it must be resolved before it can match "data". The
  // array-like text inside a string and the "data" member of the nested object must not be taken
  // for byte arrays of the request.
  auto obj = json::parse_object(R"({"d\u0061ta" : [ 1, 2,255 ] ,"name":"[9]","other":[1,"a"],"nested":{"data":[3]}})");
  ASSERT_TRUE(obj) << obj.error();
  const json::Member* data = obj->find_member("data");
  ASSERT_TRUE(data && data->bytes);
  EXPECT_EQ(*data->bytes, (std::vector<std::uint8_t>{1, 2, 255}));
  // The raw text keeps the spacing inside the brackets but not the spaces around the value.
  EXPECT_EQ(data->raw, "[ 1, 2,255 ]");
  EXPECT_FALSE(obj->find_member("other")->bytes);
  // This array starts like a byte array and stops being one at its second element, so its full
  // text must still be there although no bytes are.
  EXPECT_EQ(obj->find_member("other")->raw, R"([1,"a"])");
  EXPECT_EQ(json::decode_string(*obj->find("name")).value(), "[9]");

  // A later duplicate that is no byte array wins over an earlier one that is.
  auto dup = json::parse_object(R"({"data":[1,2],"data":"x"})");
  ASSERT_TRUE(dup);
  EXPECT_EQ(*dup->find("data"), "\"x\"");
  // The bytes must go with the member that won. Bytes left from the first "data" would contradict
  // its raw text.
  EXPECT_FALSE(dup->find_member("data")->bytes);
}

TEST(BridgeJson, MalformedDocuments) {
  const char* bad[] = {"", "[1,2]", "\"text\"", "{", "{\"a\":}", "{\"a\":1,}", "{\"a\" 1}", "{\"a\":tru}",
                       "{\"a\":\"\x01\"}", "{\"a\":1} x", "{\"a\":\"\\x\"}", "{'a':1}", "\x89PNG\r\n",
                       // Faults beside or after a byte array, which the reader cuts out of the text.
                       "{\"data\":[1,2]x}", "{\"data\":[1,2],}", "{\"data\":[1,2],\"a\":tru}", "{\"data\":[1,2]",
                       "{\"data\":[1,2]} [", "{\"data\":[1,2] \"a\":1}", "{\"a\":\"\\ud800\"}"};
  for (const char* t : bad) EXPECT_FALSE(json::parse_object(t)) << t;
  std::string deep(1000, '[');
  EXPECT_FALSE(json::parse_object("{\"a\":" + deep + "}"));
  // Every bracket here is closed, so depth is the only ground for refusal and the exact error can
  // be checked. The 1000 open brackets above are malformed as well.
  std::string closed_deep = "{\"a\":" + std::string(300, '[') + std::string(300, ']') + "}";
  EXPECT_EQ(json::parse_object(closed_deep).error(), "invalid JSON: nested too deeply");

  // Well-formed JSON of another kind gets its own message, apart from the syntax errors that start
  // with "invalid JSON: ".
  EXPECT_EQ(json::parse_object("[1,2]").error(), "expected a JSON object");
  EXPECT_EQ(json::parse_object(" \"text\" ").error(), "expected a JSON object");
  // The library's description, without the input it read (which may be any bytes).
  for (const char* t : {"\x89PNG\r\n", "{\"a\":\"\xff\"}", "{\"data\":[1,2]xyz}"}) {
    const std::string e = json::parse_object(t).error();
    EXPECT_TRUE(e.starts_with("invalid JSON: ")) << e;
    EXPECT_EQ(e.find("last read"), std::string::npos) << e;
    EXPECT_EQ(e.find("json.exception"), std::string::npos) << e;
    EXPECT_EQ(e.find_first_of("\x89\xff"), std::string::npos) << e;
  }
}

TEST(BridgeJson, UnsignedRange) {
  EXPECT_EQ(json::decode_unsigned("0", 255).value(), 0u);
  EXPECT_EQ(json::decode_unsigned("255", 255).value(), 255u);
  // One above the limit, a sign, a fraction and an exponent are refused, and so is a number too
  // large for 64 bits, which must not wrap round into the range.
  for (const char* t : {"256", "-1", "80.5", "1e2", "99999999999999999999999"}) {
    EXPECT_FALSE(json::decode_unsigned(t, 255)) << t;
  }
}

TEST(BridgeJson, StringsAreEscaped) {
  EXPECT_EQ(json::string_value("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
  EXPECT_EQ(json::string_value("Saved 49 bytes (12.2%)"), "\"Saved 49 bytes (12.2%)\"");
}
