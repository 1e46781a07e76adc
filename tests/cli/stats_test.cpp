// The statistics through the real binary: the four commands, `pixmint stats`, start-up on a
// database it must not touch, and compressions being counted.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "support/fixtures.hpp"
#include "support/sql.hpp"

namespace {

namespace fs = std::filesystem;

// Runs the built binary through the shell and compares its output with the contents of its
// database. pixmint() starts one process and collects its exit status, output and errors, and
// figures() makes four such runs to read the statistics. Runs share state only through files in
// the scratch directory, chiefly the database, which the tests also open directly to seed it or
// make it unusable. Seeding has to follow a first run, since that run creates the tables.
constexpr char kDatabase[] = "data/app.pixmint.Pixmint/pixmint.db";

struct CliRun {
  int status;
  std::string out;
  std::string err;
  // The reply of `invoke`: the last line of standard output.
  std::string reply() const {
    // The final newline goes first, otherwise the search for the last line break would find it and
    // return an empty string: "a\nb\n" gives "b".
    std::string s = out;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s.substr(s.rfind('\n') == std::string::npos ? 0 : s.rfind('\n') + 1);
  }
};

// A file that cannot be opened reads as an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Runs the binary in `dir` with `dir`/data as its data home.
CliRun pixmint(const fixtures::ScratchDir& dir, const std::string& args) {
  const std::string d = dir.path().string();
  // The arguments reach the shell as written, so callers put their own single quotes around JSON.
  // Standard error goes to a file because popen reads only one stream.
  const std::string cmd = "cd '" + d + "' && XDG_DATA_HOME='" + d + "/data' '" PIXMINT_BINARY "' " + args + " 2>'" +
                          d + "/stderr'";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  std::array<char, 4096> buf;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  const int st = ::pclose(p);
  // pclose has already waited for the command, so the stderr file is complete when it is read
  // here. The status is -1 if the shell itself did not exit normally.
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out, slurp(dir.path() / "stderr")};
}

struct Figures {
  std::string total, saved, average, types;
};

// The replies stay as text, so number forms such as "0.0" are checked along with the values.
Figures figures(const fixtures::ScratchDir& dir) {
  return {pixmint(dir, "invoke get_total_compressions").reply(), pixmint(dir, "invoke get_total_memory_saved").reply(),
          pixmint(dir, "invoke get_average_compression_percent").reply(),
          pixmint(dir, "invoke get_file_type_stats").reply()};
}

TEST(StatsCli, TheFourCommandsAnswerFromTheDatabase) {
  fixtures::ScratchDir dir;
  const Figures fresh = figures(dir);
  EXPECT_EQ(fresh.total, "0");
  EXPECT_EQ(fresh.saved, "0");
  EXPECT_EQ(fresh.average, "0.0");
  EXPECT_EQ(fresh.types, "[]");
  {
    fixtures::sql::Handle h((dir.path() / kDatabase).string());
    // The counts add up to 3 + 1 + 2 + 4 = 10, and the average is (1000 - 333) / 1000 = 66.7%. The
    // saved figure of 700 differs from 1000 - 333 = 667, so the check below passes only if it is
    // read from its own row. The quote in we"b exercises JSON escaping.
    h.exec("INSERT INTO file_type_stats VALUES ('png', 3, NULL), ('jpg', 1, NULL), ('we\"b', 2, NULL), ('jpeg', 4, NULL);"
           "UPDATE total_stats SET value = 1000 WHERE metric_id = 'original_size';"
           "UPDATE total_stats SET value = 333 WHERE metric_id = 'compressed_size';"
           "UPDATE total_stats SET value = 700 WHERE metric_id = 'saved_memory';");
  }
  const Figures seeded = figures(dir);
  EXPECT_EQ(seeded.total, "10");
  EXPECT_EQ(seeded.saved, "700");
  EXPECT_EQ(seeded.average, "66.7");
  EXPECT_EQ(seeded.types,
            R"([{"file_type":"jpeg","count":4},{"file_type":"png","count":3},{"file_type":"we\"b","count":2},{"file_type":"jpg","count":1}])");

  // The command line shows JPEG as one format, as the window does.
  const CliRun json = pixmint(dir, "stats --json");
  EXPECT_EQ(json.status, 0);
  // The jpeg row's 4 and the jpg row's 1 merge into 5, while the total stays 10. The invoke reply
  // above keeps the two rows apart.
  EXPECT_EQ(json.out, R"({"total_compressions":10,"total_memory_saved":700,"average_compression_percent":66.7,)"
                      R"("file_type_stats":[{"file_type":"jpeg","count":5},{"file_type":"png","count":3},)"
                      R"({"file_type":"we\"b","count":2}]})" "\n");
  const CliRun text = pixmint(dir, "stats");
  EXPECT_NE(text.out.find("  jpeg: 5\n  png: 3\n"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("jpg"), std::string::npos) << text.out;
}

TEST(StatsCli, StartupStopsBeforeAnyCommandOnADatabaseItCannotUse) {
  struct Case {
    const char* name;
    void (*prepare)(const fs::path& db);
    std::string error;
  };
  const std::vector<Case> cases = {
      {"from the future",
       [](const fs::path& db) {
         fixtures::sql::Handle h(db.string());
         // WAL mode is stored in the database file, so setting it here means that start-up
         // enabling it again has no reason to change the bytes compared below.
         h.exec("PRAGMA journal_mode=WAL; CREATE TABLE t(x); PRAGMA user_version = 2");
       },
       "Failed to initialize database: Failed to apply migrations: "},
      {"corrupt",
       [](const fs::path& db) { std::ofstream(db, std::ios::binary) << std::string(4096, 'x'); },
       "Failed to initialize database: Failed to enable WAL mode: file is not a database\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::ScratchDir dir;
    const fs::path db = dir.path() / kDatabase;
    fs::create_directories(db.parent_path());
    c.prepare(db);
    const std::string before = slurp(db);
    const CliRun r = pixmint(dir, "invoke get_total_compressions");
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "") << "no command ran";
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    // This compares the main database file only, byte for byte.
    EXPECT_EQ(slurp(db), before);
  }
}

// Counted end to end: one compression from the command line, one through invoke.
TEST(StatsCli, EveryReturnedCompressionIsCounted) {
  fixtures::ScratchDir dir;
  const std::string src = dir.write("picture.png", fixtures::png(64, 48, 2, 8));
  const std::string format = "png";
  const CliRun first = pixmint(dir, "compress --json --format png --out . picture.png");
  ASSERT_EQ(first.status, 0) << first.err;

  const CliRun second = pixmint(dir, "invoke compress_image '{\"path\":\"" + src + "\",\"fileId\":\"1\",\"outputFormat\":\"" +
                                      format + "\"}'");
  ASSERT_EQ(second.status, 0) << second.err;
  const CliRun failed = pixmint(dir, "invoke compress_image '{\"path\":\"missing.png\",\"fileId\":\"2\"}'");
  // The total checked below is still 2 after this third call.
  ASSERT_EQ(failed.status, 1) << "a failed compression records nothing";

  const std::regex sizes(R"("original_size":(\d+),"compressed_size":(\d+))");
  std::int64_t in = 0, out = 0, saved = 0;
  // Both replies carry the two sizes side by side, so one pattern reads them: the first from the
  // --json output, the second from the invoke reply.
  for (const std::string& text : {first.out, second.reply()}) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, sizes)) << text;
    const std::int64_t i = std::stoll(m[1]), o = std::stoll(m[2]);
    in += i;
    out += o;
    // Savings are clamped for each file, while the average below clamps the difference of the
    // sums. With 100 to 60 and 50 to 70, saved is 40, but the average is (150 - 130) / 150 =
    // 13.3%.
    saved += i > o ? i - o : 0;
  }
  const Figures f = figures(dir);
  EXPECT_EQ(f.total, "2");
  EXPECT_EQ(f.saved, std::to_string(saved));
  EXPECT_EQ(f.types, R"([{"file_type":")" + format + R"(","count":2}])");
  // The tolerance of 1e-9 requires the reply to carry the average at nearly full precision, not
  // rounded to one decimal.
  EXPECT_NEAR(std::stod(f.average), in > 0 ? static_cast<double>(in - out > 0 ? in - out : 0) / in * 100 : 0, 1e-9);
}

}  // namespace
