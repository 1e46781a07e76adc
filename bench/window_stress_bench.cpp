// A batch of large photos dropped on the real window at once and compressed: does the app
// live through it, how long does it take, and how much memory do the app and the page's
// process reach (VmHWM). The photos (3840 x 2160, distinct grain each) are made once with
// ImageMagick under /tmp and reused.
//   window_stress_bench [PHOTOS] [ROUNDS]
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/app.hpp"

namespace fs = std::filesystem;

namespace {

// Photos are cached by name alone: an existing file is used as it is, so a change to the recipe
// below takes effect only after the directory is emptied.
std::vector<std::string> make_photos(int count) {
  const fs::path dir = "/tmp/pixmint-stress-photos";
  fs::create_directories(dir);
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    const auto p = dir / ("photo" + std::to_string(i) + ".jpg");
    if (!fs::exists(p)) {
      // The exclamation mark forces the exact size whatever the source's proportions. The seed is
      // the index plus one, so each photo has its own grain and a rebuilt one uses the same seed.
      const std::string cmd = "convert '" + std::string(PIXMINT_CORPUS) +
                              "/jpg_elephants_3840.jpg' -resize '3840x2160!' -seed " + std::to_string(i + 1) +
                              " -attenuate 0.4 +noise Gaussian -quality 95 '" + p.string() + "'";
      if (std::system(cmd.c_str()) != 0) throw std::runtime_error("convert failed: " + cmd);
    }
    paths.push_back(p.string());
  }
  return paths;
}

// Processes of this desktop (their TMPDIR is its own) whose command line contains what.
std::vector<int> pids_of(const desktop::Desktop& desk, const std::string& what) {
  std::vector<int> out;
  const std::string marker = "TMPDIR=" + desk.tmp().string();
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    // Entries of /proc with a non-digit in their name are not processes; skipping them also keeps
    // stoi below from throwing on them.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto env = desktop::read_text(e.path() / "environ");
    const auto cmd = desktop::read_text(e.path() / "cmdline");
    // Both conditions are needed: the command line alone would also match the same program started
    // from another desktop or by the user.
    if (env.find(marker) != std::string::npos && cmd.find(what) != std::string::npos) out.push_back(std::stoi(name));
  }
  return out;
}

long hwm_kib(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    // For "VmHWM:  204800 kB" the six characters of the label are cut off, and stol skips the
    // blanks and stops before the unit, giving 204800.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  // Reached when the process is gone or is a zombie, whose status has no such line; the report
  // then shows -0 MiB.
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 60;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 1;
  const auto photos = make_photos(count);
  int crashes = 0;
  for (int round = 1; round <= rounds; ++round) {
    desktop::App app;
    const auto ui = pids_of(app.desk(), "pixmint");
    const auto web = pids_of(app.desk(), "WebKitWebProcess");
    // The first entry of each list is used for the rest of the round, so neither may be empty.
    if (ui.empty() || web.empty()) {
      std::fprintf(stderr, "cannot find the app's processes\n");
      return 1;
    }
    const auto status = [&](const char* s) {
      return app.driver()
          .execute("return [...document.querySelectorAll('[data-testid=\"file-card\"]')]"
                   ".filter((c) => c.dataset.status === arguments[0]).length;",
                   {s})
          .get<int>();
    };
    desktop::eventually([&] {
      return app.driver().execute("return !!document.querySelector('button[aria-label=\"Compress\"]');").get<bool>();
    });
    const auto t0 = std::chrono::steady_clock::now();
    app.driver().execute(
        R"JS(void fetch("pixmint://localhost/shell/automation_drop", { method: "POST", body: JSON.stringify({ paths: arguments[0] }) });)JS",
        {photos});
    // Adding the cards is timed apart from compressing them, so the click waits until every photo
    // has an idle card.
    desktop::eventually([&] { return status("idle") == count; }, std::chrono::minutes(10));
    const auto t1 = std::chrono::steady_clock::now();
    app.driver().execute("document.querySelector('button[aria-label=\"Compress\"]').click();");
    bool alive = true;
    int ok = 0, failed = 0;
    desktop::eventually(
        [&] {
          // Signal 0 delivers nothing and only tests that the process exists. A zombie still
          // passes that test, so its state is read as well; otherwise a crashed app that its
          // parent has not reaped would count as alive.
          alive = ::kill(ui.front(), 0) == 0 && desktop::read_text("/proc/" + std::to_string(ui.front()) + "/status")
                                                        .find("State:\tZ") == std::string::npos;
          if (!alive) return true;
          try {
            ok = status("success");
            // Failed photos count as finished too; waiting for successes alone would run to the
            // time limit after a single error.
            failed = status("error");
          } catch (...) {
            alive = false;
            return true;
          }
          return ok + failed == count;
        },
        std::chrono::minutes(30));
    const auto t2 = std::chrono::steady_clock::now();
    const auto secs = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
    if (!alive) ++crashes;
    // VmHWM is a high-water mark kept by the kernel, so reading it once after the batch still
    // gives the peak reached during it.
    std::printf("round %d: %d photos, %s; cards shown in %.1f s, compressed in %.1f s (%d ok, %d failed); "
                "peak RSS: app %.0f MiB, page %.0f MiB\n",
                round, count, alive ? "app alive" : "APP DIED", secs(t0, t1), secs(t1, t2), ok, failed,
                hwm_kib(ui.front()) / 1024.0, hwm_kib(web.front()) / 1024.0);
    std::fflush(stdout);
    // Only the last 4000 characters are printed: a log of 10000 starts at 6000, and a shorter one
    // is shown whole.
    if (!alive) std::fprintf(stderr, "%s\n", app.log().substr(app.log().size() > 4000 ? app.log().size() - 4000 : 0).c_str());
  }
  std::printf("crashes: %d of %d\n", crashes, rounds);
  // Failed photos do not affect the exit status; only a round in which the app died does.
  return crashes ? 1 : 0;
}
