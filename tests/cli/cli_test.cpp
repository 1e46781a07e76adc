// The command-line front, run as a real process: what reaches standard output and error,
// the exit statuses, the files written, and what the statistics count.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "image/decoders/decoders.hpp"
#include "support/fixtures.hpp"
#include "support/heic_fixtures.hpp"

namespace {

namespace fs = std::filesystem;

// Runs the built program as a child process in a scratch folder and checks its exit status, its
// output streams, the files it writes and the statistics it records. Most tests write fixtures,
// run a command line through the shell helper and compare what was captured; a second helper gives
// the child a pseudo-terminal, and the test of stopped runs forks directly so that it can signal
// the child. The program's data home lies inside the scratch folder, so runs in the same folder
// share their counts and a new folder starts from nothing. Counts are read by running the program
// again once the measured run has ended.
struct CliRun {
  int status;
  std::string out;
  std::string err;
};

// Binary mode keeps image bytes and control characters as they were written. A file that cannot be
// opened reads as an empty string, so callers that need content check its size first.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Runs the binary in `dir` with `dir`/data as its data home; `input` is its standard input.
CliRun pixmint(const fixtures::ScratchDir& dir, const std::string& args, const std::string& input = "") {
  const std::string d = dir.path().string();
  // The temporary stream closes, and so flushes, at the end of this statement, before the shell
  // opens the file. It is written for empty input too: the redirection needs a file, and an
  // earlier run's input must not be left in it.
  std::ofstream(dir.path() / ".stdin", std::ios::binary) << input;
  // `args` reaches the shell unquoted, so a test can quote JSON or use command substitution in it.
  // The folder stands in single quotes and must not contain one itself. The redirections take
  // effect after the cd, so the three dot files land in the scratch folder, where relative names
  // in `args` are resolved too.
  const std::string cmd = "cd '" + d + "' && XDG_DATA_HOME='" + d + "/data' TMPDIR='" + d + "' '" PIXMINT_BINARY "' " +
                          args + " <.stdin >.stdout 2>.stderr";
  const int st = std::system(cmd.c_str());
  // system() has waited for the shell, so both captures are complete when they are read. Its
  // result is a wait status and needs decoding; -1 can never equal a real exit status and stands
  // for a shell that did not exit normally. A shell that outlives a program killed by a signal
  // reports a status above 128 instead.
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, slurp(dir.path() / ".stdout"), slurp(dir.path() / ".stderr")};
}

// Runs the binary with a pseudo-terminal as standard input, output and error; returns all it wrote.
CliRun pixmint_on_terminal(const fixtures::ScratchDir& dir, const std::vector<std::string>& args) {
  // A new pseudo-terminal reports zero columns and rows unless it is given a size.
  winsize ws{};
  ws.ws_col = 200;
  ws.ws_row = 50;
  int master = -1;
  // In the child forkpty returns 0 with the terminal already in place as its three standard
  // streams; in the parent it returns the child's pid and fills `master`, the end that is read
  // below.
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    // _exit skips the exit handlers and stdio buffers copied from the test process, which would
    // otherwise run or be flushed a second time. 127 is the shell's status for a command that
    // could not be run.
    if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
    ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
    // execv takes an array of non-const pointers ended by a null one, but does not change the
    // strings. The pointers borrow from `args`, which lives until the program is replaced.
    std::vector<char*> argv{const_cast<char*>(PIXMINT_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(PIXMINT_BINARY, argv.data());
    ::_exit(127);
  }
  std::string all;
  char buf[4096];
  // The output is drained before waitpid: a child that fills the terminal's buffer blocks until
  // someone reads, so waiting first could leave both processes stuck.
  for (;;) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) all.append(buf, static_cast<std::size_t>(n));
    else if (n < 0 && errno == EINTR) continue;
    else break;  // EIO once the child has closed the terminal
  }
  ::close(master);
  int st = 0;
  ::waitpid(pid, &st, 0);
  // A terminal has a single output stream, so standard error is mixed into `out` and `err` stays
  // empty. The terminal also turns each line feed into a carriage return and a line feed, so
  // expected texts should not span a line end.
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, all, {}};
}

// parse() throws on text that is not JSON, so a stray log line on standard output fails the test
// instead of being passed over. The newline after the last object adds no empty element.
std::vector<nlohmann::json> json_lines(const std::string& out) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

// Asks the program itself, in a further process, so it sees only what the earlier runs stored.
// stoll stops at the newline after the number, and -1 cannot be a count, so a failed command shows
// up as a mismatch.
long long total_compressions(const fixtures::ScratchDir& dir) {
  const CliRun r = pixmint(dir, "invoke get_total_compressions");
  return r.status == 0 ? std::stoll(r.out) : -1;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Serves two purposes: input that must not be recognised as an image, and marker content for an
// output file, which still equals these bytes only if nobody replaced it.
const fixtures::Bytes kNotAnImage = {'h', 'e', 'l', 'l', 'o', '\n'};

}  // namespace

TEST(Cli, HelpAndVersionInTheUsualShape) {
  fixtures::ScratchDir dir;
  const CliRun version = pixmint(dir, "--version");
  EXPECT_EQ(version.status, 0);
  // Only the major version is pinned, so a new minor version does not break the test.
  EXPECT_TRUE(version.out.starts_with("pixmint 1.")) << version.out;
  EXPECT_TRUE(contains(version.out, "License GPLv3+")) << version.out;
  for (const char* word : {"compress", "invoke", "stats"}) {
    SCOPED_TRACE(word);
    const CliRun help = pixmint(dir, std::string(word) + " --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with(std::string("Usage: pixmint ") + word)) << help.out;
    EXPECT_EQ(help.err, "");
  }
  EXPECT_TRUE(contains(pixmint(dir, "compress --help").out, "Exit status:"));
  EXPECT_FALSE(fs::exists(dir.path() / "data")) << "help opens no database";
}

TEST(Cli, UsageErrorsExitWithTwoAndDoNothing) {
  // Pairs the arguments with a part of the expected message. The long edges 15 and 65536 lie one
  // step outside the accepted range at either end, and 1e3 must be refused whole, not read as 1 or
  // as 1000.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"compress", "no input files"},
      {"compress --level 101 a.png", "invalid level '101'"},
      {"compress -l x a.png", "invalid level 'x'"},
      {"compress --format gif a.png", "invalid format 'gif'"},
      {"compress --jobs 0 a.png", "invalid number of jobs '0'"},
      {"compress --long-edge 15 a.png", "invalid long edge '15' (a whole number of pixels from 16 to 65535)"},
      {"compress --long-edge 65536 a.png", "invalid long edge '65536'"},
      {"compress --long-edge=-20 a.png", "invalid long edge '-20'"},
      {"compress --long-edge 1e3 a.png", "invalid long edge '1e3'"},
      {"compress a.png --long-edge", "option '--long-edge' requires an argument"},
      {"compress --preserve=yes a.png", "option '--preserve' doesn't allow an argument"},
      {"compress --memory lots a.png", "lots"},
      {"compress --colour a.png", "unrecognized option '--colour'"},
      {"compress -z a.png", "invalid option -- 'z'"},
      {"compress --json=yes a.png", "option '--json' doesn't allow an argument"},
      {"compress a.png --out", "option '--out' requires an argument"},
      {"compress --out a.png a.png", "is not a directory"},
      {"stats --all", "unrecognized option '--all'"},
      {"stats extra", "unexpected argument 'extra'"},
      {"invoke", "missing command name"},
      {"invoke get_total_compressions {} {}", "too many arguments"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(args);
    fixtures::ScratchDir dir;
    // The folder is new for every case, so nothing left by one case can hide a failure in the
    // next. The input is a real image, so a complaint about an option cannot be mistaken for one
    // about a missing file.
    dir.write("a.png", fixtures::png(8, 8, 2, 8));
    const CliRun r = pixmint(dir, args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(contains(r.err, message)) << r.err;
    EXPECT_TRUE(contains(r.err, "--help' for more information")) << r.err;
    EXPECT_FALSE(fs::exists(dir.path() / "data")) << "no database opened";
    EXPECT_FALSE(fs::exists(dir.path() / "a-compressed.png"));
  }
}

TEST(Cli, JsonOutputIsPureAndOneObjectPerFile) {
  fixtures::ScratchDir dir;
  dir.write("picture.png", fixtures::png(64, 48, 2, 8));
  dir.write("photo.jpg", fixtures::jpeg(64, 48, 3));
  dir.write("notes.txt", kNotAnImage);
  // Both passes use the same folder, so the second one finds the first one's results and needs
  // --force to write them again.
  for (const char* verbosity : {"", "-v"}) {
    SCOPED_TRACE(verbosity);
    const CliRun r = pixmint(dir, std::string("compress --json --force ") + verbosity +
                                   " picture.png notes.txt missing.png photo.jpg");
    // Two of the four inputs fail, which makes the status of the whole run 1, yet the last input
    // is still compressed and the lines keep the order of the arguments.
    EXPECT_EQ(r.status, 1);
    const auto lines = json_lines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[0]["path"], "picture.png");
    EXPECT_EQ(lines[0]["output"], "picture-compressed.png");
    EXPECT_EQ(lines[0]["original_size"], fs::file_size(dir.path() / "picture.png"));
    EXPECT_EQ(lines[0]["success"], true);
    EXPECT_EQ(lines[0]["error"], nullptr);
    // Compares the whole object, so a field without a value must be present as null, not left out.
    // The order of the keys does not matter to this comparison.
    EXPECT_EQ(lines[1], nlohmann::json::parse(R"({"path":"notes.txt","output":null,"success":false,"skipped":false,)"
                                              R"("error":"Failed to detect image format: The image format could not be determined",)"
                                              R"("original_size":null,"compressed_size":null,"savings_bytes":null,)"
                                              R"("savings_percent":null,"message":null,"output_format":null})"));
    EXPECT_EQ(lines[2]["error"], "File not found: missing.png");
    EXPECT_EQ(lines[3]["output"], "photo-compressed.jpg") << "the source's extension is kept";
    for (const auto& line : lines) {
      std::vector<std::string> keys;
      for (const auto& [key, value] : line.items()) keys.push_back(key);
      EXPECT_EQ(keys.size(), 11u) << line;  // every object has every key
    }
    // The right-hand side is true only for the pass with -v. Log lines belong on standard error in
    // either case, since one on standard output would already have failed to parse above.
    EXPECT_EQ(contains(r.err, "[BatchedAnalyticsWriter]"), *verbosity != '\0') << r.err;
    EXPECT_EQ(contains(r.err, "Database migrations completed"), *verbosity != '\0') << r.err;
  }
  const CliRun invoke = pixmint(dir, "invoke compress_image '{\"path\":\"missing.png\",\"fileId\":\"7\"}'");
  EXPECT_EQ(invoke.status, 1);
  EXPECT_EQ(invoke.out, "\"File not found: missing.png\"\n") << "the reply is all of standard output";
  // The command name is matched with its case: the same letters in lower case are a known command,
  // as the call above shows.
  EXPECT_EQ(pixmint(dir, "invoke Compress_Image").out, "\"command Compress_Image not found\"\n");
  const CliRun stats = pixmint(dir, "stats --json");
  EXPECT_EQ(stats.status, 0);
  // Two images written in each of two passes make 4; the failed inputs and the failed invoke add
  // nothing.
  EXPECT_EQ(nlohmann::json::parse(stats.out)["total_compressions"], 4);
}

TEST(Cli, NamedPipesAndDevicesAreRefusedWithoutWaitingForThem) {
  fixtures::ScratchDir dir;
  dir.write("picture.png", fixtures::png(16, 16, 2, 8));
  // Opening a pipe for reading waits until a writer appears, and reading /dev/zero never ends, so
  // a program that tried either would hang here. The symbolic link shows that the type of its
  // target decides. The good picture comes last, so its output proves that the run went on past
  // both refusals.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.png").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir.path() / "zero.png");
  const CliRun r = pixmint(dir, "compress --json pipe.png zero.png picture.png");
  EXPECT_EQ(r.status, 1);
  const auto lines = json_lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  for (std::size_t i : {0, 1}) EXPECT_EQ(lines[i]["error"], "Failed to read image: not a regular file") << lines[i];
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "picture-compressed.png"));
}

TEST(Cli, InvokeTakesItsArgumentsFromStandardInput) {
  fixtures::ScratchDir dir;
  // Longer than one command-line argument may be (128 KiB on Linux).
  std::string body = "{\"filename\":\"big.bin\",\"data\":[";
  // The first number has no comma before it. The list comes to 3 + 99,999 × 4 = 399,999
  // characters, well over the 131,072 that a single argument may hold.
  for (int i = 0; i < 100'000; ++i) body += (i ? ",200" : "200");
  body += "]}";
  const CliRun r = pixmint(dir, "invoke prepare_drag_file -", body);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const auto reply = nlohmann::json::parse(r.out);
  ASSERT_TRUE(reply.is_array()) << r.out;
  EXPECT_TRUE(reply[0].get<std::string>().ends_with("big.bin")) << r.out;

  // Malformed input still gets a JSON reply on standard output, here a string with the error, so a
  // caller can parse the output whatever the status.
  const CliRun bad = pixmint(dir, "invoke compress_image -", "{not json");
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(nlohmann::json::parse(bad.out).is_string()) << bad.out;
}

TEST(Cli, MissingOutputFolderIsCreatedAndOnlyWrittenFilesAreCounted) {
  fixtures::ScratchDir dir;
  dir.write("a.png", fixtures::png(32, 32, 2, 8));
  dir.write("b.png", fixtures::png(40, 24, 6, 8));
  const CliRun r = pixmint(dir, "compress --jobs 1 --memory 64M --out new/deeper a.png b.png");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "new/deeper/a-compressed.png"));
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "new/deeper/b-compressed.png"));
  EXPECT_EQ(total_compressions(dir), 2);

  // An output that exists is refused without --force, and replaced with it; a result
  // that cannot be written (a folder in the way) fails and is not counted.
  dir.write("new/deeper/a-compressed.png", kNotAnImage);
  fs::remove(dir.path() / "new/deeper/b-compressed.png");
  // The folder inside keeps this one from being empty, so a plain remove cannot clear the way for
  // the output file.
  fs::create_directories(dir.path() / "new/deeper/b-compressed.png/inside");
  const CliRun again = pixmint(dir, "compress --out new/deeper a.png b.png");
  // The folder at the second output path counts as existing too, so without --force both inputs
  // are skipped and neither is a failure.
  EXPECT_EQ(again.status, 0) << "what exists is skipped";
  EXPECT_TRUE(contains(again.out, "a.png -> new/deeper/a-compressed.png: skipped, it exists (use --force to replace it)"))
      << again.out;
  EXPECT_EQ(fixtures::read_file(dir.path() / "new/deeper/a-compressed.png"), kNotAnImage);
  const CliRun forced = pixmint(dir, "compress --force --out new/deeper a.png b.png");
  EXPECT_EQ(forced.status, 1);
  EXPECT_NE(fixtures::read_file(dir.path() / "new/deeper/a-compressed.png"), kNotAnImage);
  EXPECT_TRUE(contains(forced.err, "b.png: cannot write new/deeper/b-compressed.png")) << forced.err;
  // 2 from the first run, none from the run that skipped both, and 1 from the forced run, where
  // only the first input could be written.
  EXPECT_EQ(total_compressions(dir), 3) << "only the written file counts";
  EXPECT_TRUE(contains(forced.err, "1 file, ")) << forced.err;
  EXPECT_TRUE(contains(forced.err, ", 1 failed")) << forced.err;
}

TEST(Cli, InputsThatWouldWriteTheSameOutputAreRefusedBeforeAnyWork) {
  struct Case {
    const char* name;
    const char* args;
    const char* message;
  };
  // The clashes are between output paths, not input names. In the third case --format png sends
  // a.jpg to a-compressed.png, the name a.png already takes. In the last case the two spellings
  // differ but lead to the same file.
  const std::vector<Case> cases = {
      {"same name, another format", "a.png a.bmp", "a.png and a.bmp would both be written to a-compressed.png"},
      {"two folders into one", "--out o x/a.png y/a.png", "x/a.png and y/a.png would both be written to o/a-compressed.png"},
      {"a kept source meets a conversion", "--format png a.jpg a.png",
       "a.jpg and a.png would both be written to a-compressed.png"},
      {"an output over an input", "a.png a-compressed.png", "a-compressed.png would be written by a.png but is an input"},
      {"one file twice", "a.png ./a.png", "would both be written to"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::ScratchDir dir;
    dir.write("a.png", fixtures::png(8, 8, 2, 8));
    dir.write("a-compressed.png", fixtures::png(8, 8, 0, 8));
    dir.write("a.jpg", fixtures::jpeg(8, 8, 3));
    dir.write("a.bmp", {'B', 'M', 0, 0, 0, 0});  // the signature alone names the format
    fs::create_directories(dir.path() / "x");
    fs::create_directories(dir.path() / "y");
    dir.write("x/a.png", fixtures::png(8, 8, 2, 8));
    dir.write("y/a.png", fixtures::png(8, 8, 2, 8));
    // This file is an input in one case and the path a.png would be written to in several, so its
    // unchanged bytes show that the refusal came before any writing.
    const auto before = fixtures::read_file(dir.path() / "a-compressed.png");
    const CliRun r = pixmint(dir, std::string("compress ") + c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_FALSE(fs::exists(dir.path() / "data")) << "nothing started";
    EXPECT_FALSE(fs::exists(dir.path() / "o"));
    EXPECT_EQ(fixtures::read_file(dir.path() / "a-compressed.png"), before);
  }
}

TEST(Cli, RecursionTakesImagesByContentAndMirrorsTheTree) {
  fixtures::ScratchDir dir;
  fs::create_directories(dir.path() / "photos/trip/day 2");
  dir.write("photos/a.png", fixtures::png(16, 16, 2, 8));
  dir.write("photos/trip/b.JPG", fixtures::jpeg(16, 16, 3));
  dir.write("photos/trip/day 2/scan", fixtures::png(16, 16, 0, 8));  // no extension: found by its signature
  dir.write("photos/trip/notes.png", kNotAnImage);                   // named like an image, is not one
  dir.write("photos/readme.txt", kNotAnImage);

  // The short options are joined: -r walks the folder and -n makes it a dry run. The two files
  // that are not images are passed over without a line or a failure, unlike such a file named
  // directly on the command line.
  const CliRun dry = pixmint(dir, "compress -rn --json --out small photos");
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(json_lines(dry.out).size(), 3u) << dry.out;
  EXPECT_FALSE(fs::exists(dir.path() / "small")) << "a dry run writes nothing";
  EXPECT_FALSE(fs::exists(dir.path() / "data")) << "and records nothing";

  const CliRun flat = pixmint(dir, "compress photos");
  // A folder without --recursive fails as an input with status 1; it is not a usage error, which
  // would give 2.
  EXPECT_EQ(flat.status, 1);
  EXPECT_TRUE(contains(flat.err, "photos is a directory (use --recursive")) << flat.err;

  const CliRun r = pixmint(dir, "compress -r --out small photos");
  EXPECT_EQ(r.status, 0) << r.err;
  // The tree is mirrored from below the named folder, so `photos` itself does not appear under
  // `small`. An extension keeps its case, as in .JPG, and a file without one gains the extension
  // of its detected format.
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "small/a-compressed.png"));
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "small/trip/b-compressed.JPG"));
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "small/trip/day 2/scan-compressed.png"));
  std::size_t files = 0;
  // Adds 1 for each regular file and 0 for each folder. A total of 3 shows that nothing was
  // written besides the three results checked above.
  for (const auto& e : fs::recursive_directory_iterator(dir.path() / "small")) files += e.is_regular_file();
  EXPECT_EQ(files, 3u);

  // An output folder inside the walked tree is not walked again.
  const CliRun inside = pixmint(dir, "compress -r --json --out photos/small photos");
  EXPECT_EQ(inside.status, 0) << inside.err;
  // The run before left three images in photos/small. If the walk entered that folder they would
  // be found as well, so three lines mean that it stayed out; --force makes sure that an existing
  // output is not what holds the number down.
  const CliRun again = pixmint(dir, "compress -r --json --force --out photos/small photos");
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(json_lines(again.out).size(), 3u) << again.out;
}

TEST(Cli, ARunCanBeRepeated) {
  // Covers both places for results: beside the sources, where the next walk comes across them, and
  // in a folder of their own.
  for (const std::string out : {"", " --out small"}) {
    SCOPED_TRACE(out);
    fixtures::ScratchDir dir;
    fs::create_directories(dir.path() / "tree/sub");
    dir.write("tree/a.png", fixtures::png(16, 16, 2, 8));
    dir.write("tree/sub/b.jpg", fixtures::jpeg(16, 16, 3));
    const CliRun first = pixmint(dir, "compress -r" + out + " tree");
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(total_compressions(dir), 2);

    // Again, with one new photo: the new one is compressed, the others skipped, and the
    // first run's results beside their sources are not taken as inputs.
    dir.write("tree/sub/c.jpg", fixtures::jpeg(24, 16, 3));
    const CliRun second = pixmint(dir, "compress -r --json" + out + " tree");
    EXPECT_EQ(second.status, 0) << second.err;
    const auto lines = json_lines(second.out);
    ASSERT_EQ(lines.size(), 3u) << second.out;
    std::size_t skipped = 0;
    // A skipped file counts as a success and still names its output, which must exist. The
    // comparison adds 1 or 0, and the sum must be 2: the two sources from the first run, with only
    // the new photo compressed.
    for (const auto& line : lines) {
      EXPECT_EQ(line["success"], true) << line;
      skipped += line["skipped"] == true;
      if (line["skipped"] == true) {
        EXPECT_TRUE(fs::exists(dir.path() / line["output"].get<std::string>())) << line;
      }
    }
    EXPECT_EQ(skipped, 2u) << second.out;
    EXPECT_TRUE(contains(second.err, "1 file, ")) << second.err;
    EXPECT_TRUE(contains(second.err, "2 skipped, 0 failed")) << second.err;
    // The 2 from the first run and the new photo; skipped files are not counted again.
    EXPECT_EQ(total_compressions(dir), 3);
    for (const auto& e : fs::recursive_directory_iterator(dir.path() / "tree")) {
      EXPECT_FALSE(contains(e.path().filename().string(), "-compressed-compressed")) << e.path();
    }

    const CliRun text = pixmint(dir, "compress -r" + out + " tree");
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_TRUE(contains(text.out, "a.png -> ")) << text.out;
    EXPECT_TRUE(contains(text.out, "a-compressed.png: skipped, it exists (use --force to replace it)")) << text.out;

    // With results beside their sources the tree now holds six images. --force must redo the three
    // sources only, without taking the earlier results as inputs.
    const CliRun forced = pixmint(dir, "compress -r --force" + out + " tree");
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_TRUE(contains(forced.err, "3 files, ")) << forced.err;
  }
}

TEST(Cli, AConversionWritesTheFormatAskedFor) {
  // A photo's PNG is larger than its JPEG; asked for PNG, a PNG is what it writes.
  fixtures::ScratchDir dir;
  dir.write("garden.jpg", fixtures::jpeg(160, 120, 3));
  dir.write("really-png.jpg", fixtures::png(16, 16, 2, 8));
  const CliRun r = pixmint(dir, "compress --json --format png --level 0 garden.jpg");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto line = json_lines(r.out).at(0);
  EXPECT_EQ(line["output"], "garden-compressed.png");
  EXPECT_EQ(line["output_format"], "png");
  const auto written = fixtures::read_file(dir.path() / "garden-compressed.png");
  ASSERT_GE(written.size(), 8u);
  // The second byte tells the formats apart: a PNG signature has the letter P there, a JPEG has
  // 0xD8.
  EXPECT_EQ(written[1], 'P') << "PNG bytes";
  EXPECT_EQ(line["compressed_size"], written.size());
  // Savings are signed and fall below zero when the output is the larger file. Both sizes are
  // unsigned, so they are cast before the subtraction, which would otherwise wrap round to a huge
  // number.
  EXPECT_EQ(line["savings_bytes"], static_cast<long long>(fs::file_size(dir.path() / "garden.jpg")) -
                                       static_cast<long long>(written.size()));

  // A file whose name lies is named by what it is.
  const CliRun lie = pixmint(dir, "compress --json really-png.jpg");
  ASSERT_EQ(lie.status, 0) << lie.err;
  // The bytes are PNG, so the .jpg is dropped. An extension is kept only where it agrees with the
  // content.
  EXPECT_EQ(json_lines(lie.out).at(0)["output"], "really-png-compressed.png");
}

TEST(Cli, NamesThatAreNotUtf8AreWrittenEscaped) {
  fixtures::ScratchDir dir;
  fs::create_directories(dir.path() / "in");
  // The space after \xE9 also ends the escape in the literal: a hexadecimal escape takes every hex
  // digit that follows, and the `a` would be one.
  dir.write("in/caf\xE9 a\\b.png", fixtures::png(8, 8, 2, 8));  // Latin-1, and a backslash
  // The shell's printf makes the byte: octal 377 is 0xFF. The double quotes keep the result a
  // single argument.
  const std::string missing = "\"$(printf 'gone\\377.png')\"";
  const CliRun r = pixmint(dir, "compress --json --out out -r in " + missing);
  EXPECT_EQ(r.status, 1) << r.err;
  const auto lines = json_lines(r.out);  // a strict parser takes every line
  ASSERT_EQ(lines.size(), 2u) << r.out;
  // The invalid byte is written as the four characters \xE9, and a real backslash is doubled, so
  // an escaped byte cannot be confused with a name that contains those characters. Each pair of
  // backslashes in the literal is one in the output.
  EXPECT_EQ(lines[0]["path"], "in/caf\\xE9 a\\\\b.png");
  EXPECT_EQ(lines[0]["output"], "out/caf\\xE9 a\\\\b-compressed.png");
  EXPECT_EQ(lines[1]["path"], "gone\\xFF.png");
  EXPECT_EQ(lines[1]["error"], "File not found: gone\\xFF.png");
  // Only the reports are escaped; the file on disk keeps the raw bytes of its source's name.
  EXPECT_TRUE(fs::exists(dir.path() / "out" / "caf\xE9 a\\b-compressed.png"));

  const CliRun text = pixmint(dir, "compress --force --out out -r in " + missing);
  EXPECT_TRUE(contains(text.out, "in/caf\\xE9 a\\\\b.png -> out/caf\\xE9 a\\\\b-compressed.png: ")) << text.out;
  EXPECT_TRUE(contains(text.err, "pixmint compress: gone\\xFF.png: File not found: gone\\xFF.png")) << text.err;
}

TEST(Cli, EveryFileWrittenIsCountedWhenARunIsStopped) {
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    fixtures::ScratchDir dir;
    std::string names;
    // Sixty images and a single job make the run long enough to be stopped part way through.
    for (int i = 0; i < 60; ++i) {
      const std::string name = "p" + std::to_string(i) + ".png";
      dir.write(name, fixtures::png(160, 160, 6, 8));
      names += " " + name;
    }
    // Forked directly and not through the shell helper, so that `pid` is the program itself and
    // the signal reaches it, not a shell in between.
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
      ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
      if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr)) ::_exit(127);
      std::vector<std::string> args = {PIXMINT_BINARY, "compress", "--jobs", "1", "--out", "out"};
      for (int i = 0; i < 60; ++i) args.push_back("p" + std::to_string(i) + ".png");
      std::vector<char*> argv;
      // These pointers lead into the strings of `args`, which must not be changed or extended from
      // here until execv.
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(PIXMINT_BINARY, argv.data());
      ::_exit(127);
    }
    // Until the program creates `out` the iterator cannot open it; with an error code it then
    // starts at its end and the count is 0, where the plain form would throw.
    auto written = [&] {
      std::size_t n = 0;
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(dir.path() / "out", ec)) n += e.path().extension() == ".png";
      return n;
    };
    // Polls every 10 ms, at most 3000 times, so a program that writes nothing is given up after
    // about 30 seconds instead of hanging the test.
    for (int waited = 0; written() < 5 && waited < 3000; ++waited) ::usleep(10'000);
    ::kill(pid, sig);
    int st = 0;
    ::waitpid(pid, &st, 0);
    // The wait status must show death by this very signal. An exit with 128 plus the signal's
    // number would not pass, although a shell reports both alike.
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << "ends by the signal, as a stopped program does";
    // Counted again after waitpid, because more files may have been finished between the last poll
    // and the end of the program.
    const std::size_t files = written();
    ASSERT_GE(files, 5u);
    EXPECT_LT(files, 60u) << "the run should have been stopped part way";
    // Equality catches both mistakes: a file written but not recorded, and a record whose file
    // never appeared.
    EXPECT_EQ(total_compressions(dir), static_cast<long long>(files));
  }
}

TEST(Cli, ProgressIsDrawnOnlyOnATerminal) {
  fixtures::ScratchDir dir;
  dir.write("a.png", fixtures::png(32, 32, 2, 8));
  dir.write("b.png", fixtures::png(32, 32, 6, 8));

  // Each run in this test has its own output folder, so none finds existing results and skips its
  // work.
  const CliRun piped = pixmint(dir, "compress --out piped a.png b.png");
  EXPECT_EQ(piped.status, 0);
  EXPECT_FALSE(contains(piped.err, "\r")) << piped.err;
  EXPECT_TRUE(contains(piped.err, "2 files, ")) << "the summary is written either way: " << piped.err;

  const CliRun tty = pixmint_on_terminal(dir, {"compress", "--out", "tty", "a.png", "b.png"});
  EXPECT_EQ(tty.status, 0) << tty.out;
  // The carriage return goes back to the start of the line and ESC [K clears it, so each drawing
  // replaces the one before. 0/2 is the state before any file is done.
  EXPECT_TRUE(contains(tty.out, "\r\x1b[K0/2 files, 0 Bytes saved, 0:00 elapsed")) << tty.out;
  EXPECT_TRUE(contains(tty.out, "2/2 files, ")) << tty.out;
  EXPECT_TRUE(contains(tty.out, "a.png -> tty/a-compressed.png: ")) << tty.out;
  EXPECT_TRUE(contains(tty.out, "2 files, ")) << tty.out;

  const CliRun quiet = pixmint_on_terminal(dir, {"compress", "-q", "--out", "quiet", "a.png", "b.png"});
  EXPECT_EQ(quiet.status, 0);
  // On the terminal `out` holds both streams, so an empty string rules out the progress line, the
  // result lines and the summary together.
  EXPECT_EQ(quiet.out, "") << "--quiet prints nothing when all goes well";
}

// A HEIF photo becomes a JPEG named .jpg, from a file and from a folder where only its content
// says what it is; even when the JPEG is larger, nothing named after the source is written.
TEST(Cli, HeicPhotosBecomeJpegsFromFilesAndFolders) {
  if (!fixtures::can_make_heic()) GTEST_SKIP() << "this libheif has no HEVC encoder";
  fixtures::ScratchDir dir;
  auto photo = fixtures::heic({.width = 160, .height = 120});
  // The low quality keeps this source small, to bring about the case where the JPEG comes out
  // larger than the file it was made from.
  auto tiny = fixtures::heic({.width = 128, .height = 128, .quality = 5});
  ASSERT_TRUE(photo && tiny);
  dir.write("photo.heic", *photo);
  fs::create_directories(dir.path() / "album");
  // This name has no extension and the next has one in capitals; both must come out with .jpg.
  dir.write("album/IMG_0001", *photo);
  dir.write("album/tiny.HEIF", *tiny);
  const CliRun r = pixmint(dir, "compress --json --recursive photo.heic album");
  EXPECT_EQ(r.status, 0) << r.err;
  const auto lines = json_lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  for (const auto& line : lines) {
    SCOPED_TRACE(line.dump());
    // Must stop the test if the key is absent, because reading a missing key from a const JSON
    // object is undefined.
    ASSERT_TRUE(line.contains("output"));
    const std::string out = line["output"];
    EXPECT_TRUE(out.ends_with("-compressed.jpg"));
    const std::string bytes = slurp(dir.path() / out);
    ASSERT_GE(bytes.size(), 3u);
    // These three bytes open a JPEG file, so the content has to match the new extension.
    EXPECT_EQ(bytes.substr(0, 3), "\xFF\xD8\xFF");
  }
  EXPECT_EQ(lines[0]["output"], "photo-compressed.jpg");
  EXPECT_TRUE(fs::exists(dir.path() / "album/IMG_0001-compressed.jpg"));
  EXPECT_TRUE(fs::exists(dir.path() / "album/tiny-compressed.jpg"));
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    EXPECT_FALSE(e.path().filename().string().ends_with("-compressed.heic")) << e.path();
  }
}

// --preserve: the output takes the source's times (to the nanosecond) and permission bits,
// also where the source's bytes are what is written; without it the output is stamped now.
TEST(Cli, PreserveKeepsTheSourcesTimesAndPermissions) {
  struct Case {
    const char* flags;
    bool kept;
  };
  // The second case also changes the format, so the times must be carried over to newly encoded
  // bytes and not just to a copy of the source.
  for (const Case c : {Case{"--preserve", true}, Case{"--preserve --format webp", true}, Case{"", false}}) {
    SCOPED_TRACE(c.flags);
    fixtures::ScratchDir dir;
    const fs::path src = dir.write("a.png", fixtures::png(40, 30, 6, 8));
    // The first entry is the access time and the second the modification time. They differ so that
    // a swap would show, and the nanoseconds use all nine digits so that rounding to microseconds
    // would show as well: 123,456,789 would become 123,456,000.
    const struct timespec times[2] = {{1'500'000'000, 123'456'789}, {1'577'923'200, 987'654'321}};  // 2017, 2020-01-02
    ASSERT_EQ(::utimensat(AT_FDCWD, src.c_str(), times, 0), 0);
    // Unlike the 0644 that a new file gets under the common umask of 022, so a match is unlikely
    // to be chance.
    ASSERT_EQ(::chmod(src.c_str(), 0640), 0);
    const CliRun r = pixmint(dir, std::string("compress ") + c.flags + " a.png");
    ASSERT_EQ(r.status, 0) << r.err;
    fs::path out = dir.path() / (std::string(c.flags).find("webp") != std::string::npos ? "a-compressed.webp" : "a-compressed.png");
    struct stat st{};
    // Taken before anything reads the output, since a read may move its access time.
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    if (c.kept) {
      EXPECT_EQ(st.st_mtim.tv_sec, times[1].tv_sec);
      EXPECT_EQ(st.st_mtim.tv_nsec, times[1].tv_nsec);
      EXPECT_EQ(st.st_atim.tv_sec, times[0].tv_sec);
      EXPECT_EQ(st.st_atim.tv_nsec, times[0].tv_nsec);
      // The mask drops the file type, which st_mode holds along with the permission bits.
      EXPECT_EQ(st.st_mode & 07777, 0640u);
    } else {
      EXPECT_GT(st.st_mtim.tv_sec, times[1].tv_sec);
    }
  }
}

// compress_image's optional output options: a long edge shrinks the result and the reply then
// ends with the source's and the output's dimensions; bad values are argument errors; without a
// long edge the reply is the one it always was, byte for byte.
TEST(Cli, InvokeCompressTakesOutputOptions) {
  fixtures::ScratchDir dir;
  dir.write("a.png", fixtures::png(120, 80, 6, 8));
  // The object is left open on purpose: each request below adds its own keys and the closing
  // brace.
  const std::string base = "{\"path\":\"a.png\",\"fileId\":\"f\"";
  const CliRun plain = pixmint(dir, "invoke compress_image -", base + "}");
  ASSERT_EQ(plain.status, 0) << plain.err;
  const CliRun removed = pixmint(dir, "invoke compress_image -", base + ",\"metadata\":\"remove\"}");
  ASSERT_EQ(removed.status, 0) << removed.err;
  // Asking for "remove" gives the same reply as leaving the key out, so that is what happens by
  // default.
  EXPECT_EQ(removed.out, plain.out);
  const CliRun sized = pixmint(dir, "invoke compress_image -", base + ",\"longEdge\":40,\"metadata\":\"remove\"}");
  ASSERT_EQ(sized.status, 0) << sized.err;
  // ordered_json keeps the keys in the order they were written; the plain json type sorts them,
  // which would hide a change of order.
  const auto a = nlohmann::ordered_json::parse(plain.out), b = nlohmann::ordered_json::parse(sized.out);
  std::vector<std::string> keys_a, keys_b;
  for (const auto& [k, v] : a.items()) keys_a.push_back(k);
  for (const auto& [k, v] : b.items()) keys_b.push_back(k);
  // Added to the end of the plain reply's keys, so the comparison holds only if the four
  // dimensions come last and in this order.
  for (const char* k : {"source_width", "source_height", "output_width", "output_height"}) keys_a.push_back(k);
  EXPECT_EQ(keys_a, keys_b);
  EXPECT_EQ(b["source_width"], 120);
  EXPECT_EQ(b["source_height"], 80);
  // The longer side goes from 120 to 40, a third; the other becomes 80 / 3 = 26.67 and is rounded
  // to 27, not cut to 26.
  EXPECT_EQ(b["output_width"], 40);
  EXPECT_EQ(b["output_height"], 27);
  // An edge the picture already fits: the same size both ways.
  const CliRun fits = pixmint(dir, "invoke compress_image -", base + ",\"longEdge\":1920}");
  ASSERT_EQ(fits.status, 0) << fits.err;
  const auto c = nlohmann::json::parse(fits.out);
  // An edge of 1920 is far above 120, and the picture is not enlarged to reach it. The dimensions
  // are reported all the same, because the key was given.
  EXPECT_EQ(std::vector<int>({c["source_width"], c["source_height"], c["output_width"], c["output_height"]}),
            std::vector<int>({120, 80, 120, 80}));
  // Decodes the returned bytes, so the picture itself is measured and not only the numbers the
  // reply states about it.
  const auto small = image::decoders::decode_png(b["compressed_bytes"].get<fixtures::Bytes>());
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(small->width, 40u);
  EXPECT_EQ(small->height, 27u);  // 26.7
  // One value just below the range, one number sent as a string, and one unknown word. Each
  // message names the argument, what was expected and what was received.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {",\"longEdge\":15", "invalid argument `longEdge` for command `compress_image`: expected an integer from 16 to 65535, got 15"},
      {",\"longEdge\":\"1920\"", "invalid argument `longEdge` for command `compress_image`: expected an integer from 16 to 65535, got a string"},
      {",\"metadata\":\"all\"", "invalid argument `metadata` for command `compress_image`: expected \"remove\", \"keepWithoutLocation\" or \"keepAll\", got \"all\""},
  };
  for (const auto& [extra, text] : refused) {
    SCOPED_TRACE(extra);
    const CliRun r = pixmint(dir, "invoke compress_image -", base + extra + "}");
    EXPECT_EQ(r.status, 1);
    // The reply is a JSON string, so it is parsed before the comparison; that takes away the outer
    // quotes and the escapes around those inside.
    EXPECT_EQ(nlohmann::json::parse(r.out), text);
  }
}
