// How long the app takes to end when its window is closed in the middle of a batch: from the
// close request to the process's exit, over several rounds (median and worst). The photos are
// generated noise, so no corpus is needed.
//   window_close_bench [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/desktop.hpp"
#include "support/fixtures.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The app run through a wrapper that records when it ended.
fs::path status_wrapper(const fs::path& dir) {
  const auto script = dir / "pixmint-wrapper";
  // The exit code is written to status.part and then renamed within the same directory, so status
  // never appears half written and its mere existence tells main that the app has ended. The
  // unnamed stream closes at the end of the statement, before the script can be started.
  std::ofstream(script) << "#!/bin/sh\n\"" << PIXMINT_BINARY << "\" \"$@\"\necho $? > \"" << (dir / "status.part").string()
                        << "\"\nmv \"" << (dir / "status.part").string() << "\" \"" << (dir / "status").string() << "\"\n";
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

// The count is taken inside the page, from each card's data-status; status travels as a script
// argument, so it needs no quoting.
int cards(desktop::WebDriver& driver, const std::string& status) {
  return driver
      .execute("return [...document.querySelectorAll('[data-testid=\"file-card\"]')]"
               ".filter((c) => c.dataset.status === arguments[0]).length;",
               {status})
      .get<int>();
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and is raised to 1, so took_ms has at least one entry
  // when the median is taken.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::vector<double> took_ms;
  for (int round = 1; round <= rounds; ++round) {
    // The driver is built on desk, so desk comes first and is destroyed last.
    desktop::Desktop desk;
    desktop::WebDriver driver(desk, status_wrapper(desk.dir()).string(), desk.dir() / "app.log");
    driver.wait_for_page();
    const auto in = desk.dir() / "in";
    fs::create_directories(in);
    std::vector<std::string> paths;
    for (int i = 0; i < 16; ++i) {
      paths.push_back((in / ("photo" + std::to_string(i) + ".jpg")).string());
      const auto bytes = fixtures::noisy_jpeg(2400, 1600, static_cast<std::uint32_t>(i + 1));
      std::ofstream(paths.back(), std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    desktop::eventually(
        [&] { return driver.execute("return !!document.querySelector('button[aria-label=\"Compress\"]');").get<bool>(); });
    // The promise is discarded, so the script returns without waiting for the drop; its effect is
    // watched through the cards instead.
    driver.execute(
        R"JS(void fetch("pixmint://localhost/shell/automation_drop", { method: "POST", body: JSON.stringify({ paths: arguments[0] }) });)JS",
        {paths});
    desktop::eventually([&] { return cards(driver, "idle") == 16; }, 60s);
    driver.execute("document.querySelector('button[aria-label=\"Compress\"]').click();");
    // One finished card is enough: the other fifteen may still be queued or running, which is what
    // puts the close in the middle of the batch.
    if (!desktop::eventually([&] { return cards(driver, "success") >= 1; }, 120s)) {
      std::fprintf(stderr, "round %d: no result arrived\n", round);
      return 1;
    }
    // The clock starts before the request, so the time includes the driver call, the wrapper's
    // rename and the polling delay.
    const auto closed_at = std::chrono::steady_clock::now();
    driver.close_window();
    if (!desktop::eventually([&] { return fs::exists(desk.dir() / "status"); }, 60s)) {
      std::fprintf(stderr, "round %d: the app did not end\n", round);
      return 1;
    }
    took_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - closed_at).count());
    std::printf("round %d: window closed to process ended in %.0f ms\n", round, took_ms.back());
    std::fflush(stdout);
  }
  std::sort(took_ms.begin(), took_ms.end());
  // Five rounds give index 2, the third value; four rounds also give index 2, the upper of the two
  // middle values.
  std::printf("close mid-batch: median %.0f ms, worst %.0f ms over %d rounds (goal: about a second)\n",
              took_ms[took_ms.size() / 2], took_ms.back(), rounds);
  return 0;
}
