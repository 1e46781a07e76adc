// Option parsing and output naming, without running the binary.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.hpp"
#include "cli/plan.hpp"

namespace {

// Checks option parsing, number parsing and output naming by calling the functions directly on
// tables of inputs and expected results. Parser cases go through flatten, which runs the parser
// over the four options declared here and turns either outcome into one string, so successes and
// errors are compared the same way. Naming cases first pass the source format and requested target
// to target_word, then give its answer to output_path. The '\0' marks an option that has no short
// letter.
constexpr std::array<cli::OptionSpec, 4> kSpecs{{
    {'l', "level", true}, {'r', "recursive", false}, {'q', "quiet", false}, {'\0', "json", false}}};

// Options as "name=value" words (flags as "name"), then "|", then the operands.
std::string flatten(const std::vector<std::string>& args) {
  auto parsed = cli::parse_options(args, kSpecs);
  if (!parsed) return "error: " + parsed.error();
  std::string s;
  // An empty value prints as the bare name, so "--level=" comes out as "level", just as a flag
  // would.
  for (const auto& o : parsed->options) s += std::string(o.name) + (o.value.empty() ? "" : "=" + o.value) + " ";
  s += "|";
  for (const auto& a : parsed->operands) s += " " + a;
  return s;
}

}  // namespace

TEST(Options, GnuForms) {
  // In "-rql 9" the letters r and q take no value, so reading goes on to l, which ends its word
  // and takes the next one.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--level=5", "a"}, "level=5 | a"},
      {{"--level", "5", "a"}, "level=5 | a"},
      {{"-l5", "a"}, "level=5 | a"},
      {{"-l", "5", "a"}, "level=5 | a"},
      {{"-rql", "9", "a"}, "recursive quiet level=9 | a"},
      {{"a", "--json", "b"}, "json | a b"},
      {{"--", "--json", "-r"}, "| --json -r"},
      {{"-", "--level=", "x"}, "level | - x"},
      {{"--levels=3"}, "error: unrecognized option '--levels'"},
      {{"-x"}, "error: invalid option -- 'x'"},
      {{"-rx"}, "error: invalid option -- 'x'"},
      {{"--level"}, "error: option '--level' requires an argument"},
      {{"-rl"}, "error: option requires an argument -- 'l'"},
      {{"--json=1"}, "error: option '--json' doesn't allow an argument"},
  };
  for (const auto& [args, expected] : cases) {
    // The trace uses the first word, so a row must have at least one argument.
    SCOPED_TRACE(args.front());
    EXPECT_EQ(flatten(args), expected);
  }
}

TEST(OutputNames, TheSourceExtensionStaysWhenTheFormatDoesNot) {
  using image::SourceFormat;
  struct Case {
    const char* source;
    SourceFormat format;
    std::optional<std::string> target;
    const char* expected;
  };
  // An extension is kept, case included, while it fits the output format, so asking for "jpeg" on
  // photo.jpg still gives .jpg. Tiff and Bmp sources come out as png when no target is given, and
  // a.b.bmp loses only its last extension.
  const std::vector<Case> cases = {
      {"dir/photo.jpg", SourceFormat::Jpeg, std::nullopt, "out/photo-compressed.jpg"},
      {"photo.JPEG", SourceFormat::Jpeg, std::nullopt, "out/photo-compressed.JPEG"},
      {"photo.jpg", SourceFormat::Jpeg, "jpeg", "out/photo-compressed.jpg"},
      {"photo.png", SourceFormat::Jpeg, std::nullopt, "out/photo-compressed.jpg"},  // misnamed: the content decides
      {"scan", SourceFormat::Png, std::nullopt, "out/scan-compressed.png"},
      {"picture.png", SourceFormat::Png, "jpeg", "out/picture-compressed.jpeg"},
      {"picture.png", SourceFormat::Png, "webp", "out/picture-compressed.webp"},
      {"anim.gif", SourceFormat::Gif, std::nullopt, "out/anim-compressed.gif"},
      {"scan.tiff", SourceFormat::Tiff, std::nullopt, "out/scan-compressed.png"},
      {"a.b.bmp", SourceFormat::Bmp, std::nullopt, "out/a.b-compressed.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(cli::output_path("out", c.source, c.format, cli::target_word(c.format, c.target)), c.expected);
  }
}

TEST(Options, WholeNumbersAreDigitsOnlyWithinTheirRange) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> value;
  } cases[] = {
      {"0", 0},          {"100", 100},         {"007", 7},           {"101", std::nullopt}, {"-1", std::nullopt},
      {"+1", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt}, {"1.0", std::nullopt}, {"1e2", std::nullopt},
      {"", std::nullopt},  {"x", std::nullopt},   {"18446744073709551616", std::nullopt},
  };
  // The limit is 100 and is itself allowed. 18446744073709551616 is 2^64, which would wrap to 0 in
  // 64 bits and then pass the range check, so overflow has to be caught while the digits are read.
  for (const auto& c : cases) EXPECT_EQ(cli::parse_whole_number(c.text, 100), c.value) << '"' << c.text << '"';
}
