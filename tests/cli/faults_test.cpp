// The command line when its writes fail or it is killed: what is on disk afterwards, and
// what the statistics count.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "image/decoders/decoders.hpp"
#include "image/format.hpp"
#include "support/fixtures.hpp"
#include "support/sql.hpp"
#include "support/write_faults.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Starts the binary in dir (its data home dir/data, its temporary directory dir/tmp), standard
// input from dir/.stdin when there is one, standard output and error into files there,
// optionally under a file-size limit. SIGXFSZ keeps its default: the program itself must not
// die of it.
pid_t start(const fixtures::ScratchDir& dir, const std::vector<std::string>& args, rlim_t fsize = RLIM_INFINITY) {
  fs::create_directories(dir.path() / "tmp");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_DFL);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
    ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
    ::setenv("TMPDIR", (dir.path() / "tmp").c_str(), 1);
    if (fs::exists(".stdin") && !std::freopen(".stdin", "r", stdin)) ::_exit(127);
    if (!std::freopen(".stdout", "w", stdout) || !std::freopen(".stderr", "w", stderr)) ::_exit(127);
    const rlimit lim{fsize, fsize};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(127);
    std::vector<char*> argv{const_cast<char*>(PIXMINT_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(PIXMINT_BINARY, argv.data());
    ::_exit(127);
  }
  return pid;
}

// The exit status, or 128 + the signal that ended it.
int finish(pid_t pid) {
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

int run(const fixtures::ScratchDir& dir, const std::vector<std::string>& args, rlim_t fsize = RLIM_INFINITY) {
  return finish(start(dir, args, fsize));
}

long long total_compressions(const fixtures::ScratchDir& dir) {
  if (run(dir, {"invoke", "get_total_compressions"}) != 0) return -1;
  return std::stoll(slurp(dir.path() / ".stdout"));
}

std::string database_path(const fixtures::ScratchDir& dir) {
  for (const auto& e : fs::recursive_directory_iterator(dir.path() / "data")) {
    if (e.path().filename() == "pixmint.db") return e.path().string();
  }
  return {};
}

// A file that decodes to a picture: written whole.
bool whole_image(const fs::path& p) {
  const auto bytes = fixtures::read_file(p);
  auto format = image::detect_format(bytes);
  return format && image::decoders::decode(*format, bytes).has_value();
}

TEST(CliFaults, AnOutputPastTheFileSizeLimitIsAnErrorAndLeavesNothing) {
  fixtures::ScratchDir dir;
  ASSERT_EQ(total_compressions(dir), 0);  // the database exists before the limit applies
  dir.write("big.ppm", write_faults::noise_ppm(200, 200));  // ~120 KB, and its PNG is larger
  dir.write("small.png", fixtures::png(16, 16, 2, 8));
  // An older output of that name stays as it was.
  fs::create_directory(dir.path() / "out");
  dir.write("out/big-compressed.png", {'o', 'l', 'd'});

  const int status = run(dir, {"compress", "--jobs", "1", "--level", "0", "--force", "--out", "out", "big.ppm", "small.png"}, 64 * 1024);
  const std::string err = slurp(dir.path() / ".stderr");
  EXPECT_EQ(status, 1) << err;
  EXPECT_NE(err.find("big.ppm: cannot write out/big-compressed.png: File too large"), std::string::npos) << err;
  EXPECT_EQ(fixtures::read_file(dir.path() / "out/big-compressed.png"), (fixtures::Bytes{'o', 'l', 'd'}));
  EXPECT_TRUE(whole_image(dir.path() / "out/small-compressed.png"));
  EXPECT_EQ(write_faults::listing(dir.path() / "out"),
            (std::vector<std::string>{"big-compressed.png", "small-compressed.png"}));
  EXPECT_EQ(total_compressions(dir), 1) << "only the written file counts";
}

TEST(CliFaults, KilledMidBatchOnlyFinishedResultsRemainAndCount) {
  fixtures::ScratchDir dir;
  // Forty small files, then a large one of noise that keeps the optimiser busy a while: when the
  // first results are out, the batch is still far from done, however fast the machine.
  constexpr int kSmall = 40, kFiles = kSmall + 1;
  std::vector<std::string> args{"compress", "--jobs", "2", "--out", "out"};
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "in" + std::to_string(i) + ".ppm";
    const unsigned side = i < kSmall ? 96 : 900;
    dir.write(name, write_faults::noise_ppm(side, side, static_cast<unsigned>(i)));
    args.push_back(name);
  }
  const pid_t pid = start(dir, args);
  // Kill it once some results are out and before the batch is done.
  const auto limit = std::chrono::steady_clock::now() + 120s;
  std::size_t written = 0;
  while (std::chrono::steady_clock::now() < limit) {
    written = fs::exists(dir.path() / "out") ? write_faults::listing(dir.path() / "out").size() : 0;
    if (written >= 4) break;
    std::this_thread::sleep_for(2ms);
  }
  ::kill(pid, SIGKILL);
  ASSERT_EQ(finish(pid), 128 + SIGKILL);
  ASSERT_GE(written, 4u);

  const auto outputs = write_faults::listing(dir.path() / "out");
  EXPECT_LT(outputs.size(), std::size_t{kFiles}) << "killed too late to show anything";
  for (const auto& name : outputs) {
    EXPECT_TRUE(name.ends_with("-compressed.png")) << "stray file " << name;
    EXPECT_TRUE(whole_image(dir.path() / "out" / name)) << name;
  }
  long long counted = 0;
  {
    fixtures::sql::Handle h(database_path(dir));
    EXPECT_EQ(h.text("PRAGMA integrity_check"), "ok");
    counted = h.integer("SELECT COALESCE(SUM(count), 0) FROM file_type_stats");
  }
  EXPECT_LE(counted, static_cast<long long>(outputs.size()));

  // The next run writes the rest, skips what is there, and leaves only whole outputs.
  EXPECT_EQ(run(dir, args), 0);
  const auto after = write_faults::listing(dir.path() / "out");
  EXPECT_EQ(after.size(), std::size_t{kFiles});
  for (const auto& name : after) EXPECT_TRUE(name.ends_with("-compressed.png")) << "stray file " << name;
  EXPECT_EQ(total_compressions(dir), counted + kFiles - static_cast<long long>(outputs.size()));
  EXPECT_TRUE(fs::is_empty(dir.path() / "tmp")) << "nothing of ours in the temporary directory";
}

// Killed after a drag file is written and while its icon is made: the file is left in the
// run's own folder, and the next start's sweep removes the folder and all it holds.
TEST(CliFaults, KilledWhileMakingADragFileTheNextStartSweepsItsFolder) {
  fixtures::ScratchDir dir;
  const auto png = fixtures::png(6000, 6000, 2, 8);  // its icon takes a while to make
  std::string body = "{\"filename\":\"big-compressed.png\",\"data\":[";
  for (std::size_t i = 0; i < png.size(); ++i) body += (i ? "," : "") + std::to_string(png[i]);
  body += "]}";
  { std::ofstream(dir.path() / ".stdin", std::ios::binary) << body; }

  const pid_t pid = start(dir, {"invoke", "prepare_drag_file", "-"});
  const auto written = [&]() -> fs::path {
    if (!fs::exists(dir.path() / "tmp")) return {};
    for (const auto& e : fs::directory_iterator(dir.path() / "tmp")) {
      if (fs::exists(e.path() / "big-compressed.png")) return e.path();
    }
    return {};
  };
  const auto limit = std::chrono::steady_clock::now() + 120s;
  fs::path run_dir;
  int status = 0;
  while (std::chrono::steady_clock::now() < limit && (run_dir = written()).empty() &&
         ::waitpid(pid, &status, WNOHANG) == 0) {
    std::this_thread::sleep_for(1ms);
  }
  ::kill(pid, SIGKILL);
  ASSERT_EQ(finish(pid), 128 + SIGKILL) << "ended before its drag file was seen: " << slurp(dir.path() / ".stdout");
  ASSERT_FALSE(run_dir.empty());
  EXPECT_TRUE(run_dir.filename().string().starts_with("pixmint-drag-")) << run_dir;
  fs::remove(dir.path() / ".stdin");

  EXPECT_EQ(total_compressions(dir), 0);  // any start sweeps
  EXPECT_TRUE(fs::is_empty(dir.path() / "tmp")) << "nothing of ours in the temporary directory";
  EXPECT_EQ(slurp(dir.path() / ".stderr"), "");  // the summary line is informational: quiet by default
}

}  // namespace
