// The memory budget of `pixmint compress`, from --memory and PIXMINT_MEMORY_BUDGET: the run
// keeps the budget it was given, and its compressions are admitted by it (one at a time when
// no two fit, side by side when they do). Run in this process, so the engine's load can be
// watched while the batch runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.hpp"
#include "cli/commands.hpp"
#include "runtime/async_runtime.hpp"
#include "support/fixtures.hpp"

namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one scope and puts back what was there.
class EnvOverride {
 public:
  EnvOverride(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvOverride() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

struct Case {
  const char* name;
  const char* variable;  // PIXMINT_MEMORY_BUDGET, or none
  std::optional<std::string> flag;
  std::uint64_t budget;
  std::size_t most_running;
};

TEST(CliMemory, TheFlagAndTheVariableSetTheBudgetTheRunKeeps) {
  fixtures::ScratchDir dir;
  // The run needs its own data home and temporary folder; later tests in this process must not
  // inherit paths into a folder that is gone by then.
  const EnvOverride data("XDG_DATA_HOME", (dir.path() / "data").string());
  fs::create_directories(dir.path() / "tmp");
  const EnvOverride tmp("TMPDIR", (dir.path() / "tmp").string());
  // Twelve photos of about 12 MiB estimated working set each.
  std::vector<std::string> inputs;
  for (int i = 0; i < 12; ++i) {
    inputs.push_back(dir.write("p" + std::to_string(i) + ".jpg", fixtures::noisy_jpeg(640, 480, i + 1)));
  }
  const std::vector<Case> cases = {
      {"the variable's budget, below one photo", "1M", std::nullopt, 1ull << 20, 1},
      {"the flag wins over the variable", "1M", "--memory=2G", 2ull << 30, 2},
      {"the flag alone", nullptr, "--memory=3M", 3ull << 20, 1},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.variable) {
      ::setenv("PIXMINT_MEMORY_BUDGET", c.variable, 1);
    } else {
      ::unsetenv("PIXMINT_MEMORY_BUDGET");
    }
    // As a fresh process would start: limits from the environment.
    runtime::AsyncRuntime rt(runtime::default_worker_count(), runtime::default_admission_limits());

    std::vector<std::string> args{"--jobs", "2", "--quiet", "--out", (dir.path() / ("out" + std::to_string(++round))).string()};
    if (c.flag) args.push_back(*c.flag);
    args.insert(args.end(), inputs.begin(), inputs.end());

    std::atomic<bool> stop{false};
    std::size_t most = 0;
    std::thread watcher([&] {
      while (!stop) {
        most = std::max(most, rt.load().running);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    std::FILE* out = std::tmpfile();
    const int status = cli::run_compress(args, out, app::setup_state, [&]() -> runtime::AsyncRuntime& { return rt; });
    std::fclose(out);
    stop = true;
    watcher.join();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(rt.limits().memory_budget, c.budget);
    EXPECT_EQ(most, c.most_running);
  }
  ::unsetenv("PIXMINT_MEMORY_BUDGET");
}

}  // namespace
