// The command-line front, run as a real process.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "support/fixtures.hpp"

namespace {

struct Outcome {
  int status;
  std::string out;
};

// Runs the binary with a private data folder; stdout captured, stderr to stderr_path.
Outcome run_cli(const fixtures::ScratchDir& dir, const std::string& args) {
  const std::string cmd = "cd '" + dir.path().string() + "' && XDG_DATA_HOME='" + dir.path().string() +
                          "/data' '" PIXMINT_BINARY "' " + args + " 2>'" + dir.path().string() + "/stderr'";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  std::array<char, 4096> buf;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  const int st = ::pclose(p);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

}  // namespace

TEST(Cli, VersionAndHelp) {
  fixtures::ScratchDir dir;
  EXPECT_EQ(run_cli(dir, "--version").out, "pixmint 1.3.0\n");
  const Outcome help = run_cli(dir, "--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("pixmint compress"), std::string::npos);
}

TEST(Cli, InvokeRepliesOnTheLastLine) {
  fixtures::ScratchDir dir;
  // Every start opens the statistics database first and reports it on standard output.
  const std::string migrated = "✓ Database migrations completed successfully\n";
  const Outcome unknown = run_cli(dir, "invoke Compress_Image");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, migrated + "\"command Compress_Image not found\"\n");

  const Outcome missing = run_cli(dir, "invoke compress_image '{\"path\":\"/no/such.png\",\"fileId\":\"7\",\"compressionLevel\":0}'");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out,
            migrated + "[compress_image] Received params - path: \"/no/such.png\", file_id: \"7\", compression_level: Some(0), "
            "output_format: None\n\"File not found: /no/such.png\"\n");

  const Outcome bad_arg = run_cli(dir, "invoke compress_image '{\"path\":\"/no/such.png\",\"fileId\":\"7\",\"compressionLevel\":256}'");
  EXPECT_EQ(bad_arg.status, 1);
  EXPECT_EQ(bad_arg.out.find("[compress_image]"), std::string::npos) << "no log line for refused arguments";
}

TEST(Cli, CompressReportsEachFileAndFailsWhenOneFails) {
  fixtures::ScratchDir dir;
  dir.write("notes.txt", {'h', 'i'});
  const Outcome r = run_cli(dir, "compress --json notes.txt missing.png");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(R"({"path":"notes.txt","error":"Failed to detect image format: The image format could not be determined"})"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"({"path":"missing.png","error":"File not found: missing.png"})"), std::string::npos) << r.out;
  EXPECT_EQ(run_cli(dir, "compress").status, 2);
  EXPECT_EQ(run_cli(dir, "compress --level 300 a.png").status, 2);
}
